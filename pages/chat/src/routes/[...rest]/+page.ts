// Any path outside the route table is "Not found" inside the shell, without leaving the page.
import { error } from "@sveltejs/kit";

export function load(): never {
  error(404, "Not Found");
}
