// The page side of the round-trip benchmark, the same text in the bare page and in the panel:
// `call` sends one message to the native side and resolves with its answer. performance.now() is
// coarse in WebKit, so batches are timed and divided; the answer is every batch's time per call.
var roundTrips = async (call, { warm = 300, batch = 100, batches = 40 } = {}) => {
  for (let i = 0; i < warm; i++) await call();
  const perCall = [];
  for (let b = 0; b < batches; b++) {
    const start = performance.now();
    for (let i = 0; i < batch; i++) await call();
    perCall.push(((performance.now() - start) * 1000) / batch);
  }
  return { us: perCall, batch };
};
