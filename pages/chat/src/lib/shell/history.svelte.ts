// Whether the page's history can go back or forward, from the browser's Navigation API where it
// has one; without it both stay offered (a press that goes nowhere is harmless).

interface NavigationLike extends EventTarget {
  readonly canGoBack: boolean;
  readonly canGoForward: boolean;
}

const navigation = (): NavigationLike | undefined => (globalThis as { navigation?: NavigationLike }).navigation;

export class HistoryState {
  canGoBack = $state(true);
  canGoForward = $state(true);

  /** Follows the history's current entry; returns the stop. */
  follow(nav: NavigationLike | undefined = navigation()): () => void {
    if (!nav) return () => {};
    const read = () => {
      this.canGoBack = nav.canGoBack;
      this.canGoForward = nav.canGoForward;
    };
    read();
    nav.addEventListener("currententrychange", read);
    return () => nav.removeEventListener("currententrychange", read);
  }
}
