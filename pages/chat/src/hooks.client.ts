// Unexpected failures of the page frame (not the 404 of an unknown route) go to the console.
import type { HandleClientError } from "@sveltejs/kit";

export const handleError: HandleClientError = ({ error, status }) => {
  if (status !== 404) console.error(error);
  return { message: status === 404 ? "Not Found" : "Internal Error" };
};
