// The page side of the round-trip benchmark, the same text in the bare page and in the panel:
// `call` sends one message to the native side and resolves with its answer. The two sides take
// turns, batch by batch, so a slow spell of the machine falls on both: `warmUp` once, then one
// `roundTripBatch` each time the runner says go. performance.now() is coarse in WebKit, so a
// batch is timed whole and divided; the answer is its time per call in microseconds.
var warmUp = async (call, calls = 300) => {
  for (let i = 0; i < calls; i++) await call();
};
var roundTripBatch = async (call, batch = 100) => {
  const start = performance.now();
  for (let i = 0; i < batch; i++) await call();
  return ((performance.now() - start) * 1000) / batch;
};
