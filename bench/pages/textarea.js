// The bare side of the chat-idle benchmark: one text area with the focus and its caret. With
// data-ping on the page, it also asks the daemon for its model server's ping every 4 s, as the
// chat page does while it is ready, so that the request's own cost is told apart from the rest.
const post = (name, args) =>
  window.webkit.messageHandlers.bench
    .postMessage(JSON.stringify({ name, args: args ?? {} }))
    .then((text) => (typeof text === "string" && text !== "" ? JSON.parse(text) : null));

const box = document.querySelector("textarea");
box.focus();
// "ready" once the window has the input focus and the caret is in the text area (the runner
// focuses the window): "bare ready" tells the runner the idle it measures is the focused one.
let told = false;
const tell = () => {
  if (told || !document.hasFocus() || document.activeElement !== box) return;
  told = true;
  post("ready");
};
addEventListener("focus", tell);
requestAnimationFrame(() => requestAnimationFrame(() => post("first_frame").then(tell)));

if ("ping" in document.documentElement.dataset) {
  setInterval(() => {
    fetch("http://127.0.0.1:1729/v1/kestrun/server/ping").then((r) => r.text(), () => {});
  }, 4000);
}
