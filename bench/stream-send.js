// The user's side of one exchange in the chat page, run by bench-stream in the page itself: types
// `prompt` into the composer, sends it with Enter, and resolves once the reply it started has
// ended (its turn no longer busy), with JSON {ms, chars, state, replies}: the time from the Enter
// to the reply's end, the characters the reply shows apart from blanks (a reply drawn as Markdown
// lays its line breaks out as paragraphs), "done", "failed" or "stopped", and the number of replies
// drawn in the thread. A MutationObserver watches for the end, so nothing polls while the reply
// streams; the reply's text itself changes without waking it.
var sendPrompt = (prompt, limitMs = 180000) =>
  new Promise((resolve) => {
    const box = document.querySelector('textarea[aria-label="Message"]');
    if (!box) return resolve(JSON.stringify({ error: "no composer" }));
    const replies = () => document.querySelectorAll(".thread > .reply");
    // The newest reply before this one: a long thread lets its oldest go, so counting them would
    // not tell the new reply.
    const before = [...replies()].at(-1);
    let start = 0;
    let timer = 0;
    const observer = new MutationObserver(() => check());
    const finish = (answer) => {
      observer.disconnect();
      clearTimeout(timer);
      resolve(JSON.stringify(answer));
    };
    const check = () => {
      const all = replies();
      const last = all[all.length - 1];
      if (!last || last === before || last.getAttribute("aria-busy") !== "false") return;
      const state = last.querySelector(":scope > p.error") ? "failed" : last.querySelector(":scope > p.muted") ? "stopped" : "done";
      finish({ ms: performance.now() - start, chars: (last.querySelector(".md")?.textContent ?? "").replace(/\s+/g, "").length, state, replies: all.length });
    };
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["aria-busy"] });
    timer = setTimeout(() => finish({ error: `no reply in ${limitMs} ms`, replies: replies().length }), limitMs);
    box.focus();
    box.value = prompt;
    box.dispatchEvent(new Event("input", { bubbles: true }));
    start = performance.now();
    box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  });
