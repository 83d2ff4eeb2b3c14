// Failures of the daemon's HTTP interface, as the page shows them.

/** A daemon call that failed: `status` is 0 when no answer came at all. */
export class ApiError extends Error {
  readonly status: number;
  readonly reason: string;

  constructor(status: number, reason: string) {
    super(reason);
    this.name = "ApiError";
    this.status = status;
    this.reason = reason;
  }
}

export const UNREACHABLE = "Can't reach Vemlo";

export function unreachable(): ApiError {
  return new ApiError(0, UNREACHABLE);
}

/** The status of an `ApiError`, else -1. */
export function statusOf(error: unknown): number {
  return error instanceof ApiError ? error.status : -1;
}

export function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
