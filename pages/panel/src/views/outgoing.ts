// During a slide the view being left is drawn again as an inert copy. That copy must not act:
// its effects (commands, pops, the automatic switch-off) belong to the view that was current.
export function outgoing(node: Element | undefined | null): boolean {
  return !!node?.closest(".view[inert]");
}
