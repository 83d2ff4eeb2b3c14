// The daemon's answers under "/v1/kestrun/": a success wraps its value as {"data": value}, a
// failure says why as {"reason": text}. And the request body as the routes read it.

export const ok = (value, status = 200) => ({ status, json: { data: value } });
export const fail = (status, reason) => ({ status, json: { reason } });

// The members of a JSON object body; anything else has none.
export function bodyOf(ctx) {
  try {
    const value = JSON.parse(ctx.body);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}
