// The page's one door to native code, run in every document before the page's own scripts:
// it defines window.__ZR_SHELL__ = {invoke, listen}. Calls are numbered and their promises kept
// by number until the reply envelope {"id", "ok"|"err"} settles them; event batches arrive as
// {"events": [[name, payload text], ...]}. Two ports carry the messages, and each only says how
// a text goes to native code and how one comes back:
// - WebKit: messageHandlers.zr.postMessage(text) answers with a promise of the reply text;
//   batches come through window.__ZR_SHELL_DELIVER__(text), which the shell calls.
// - WebView2: chrome.webview.postMessage(text) answers nothing; replies and batches both come
//   as message events carrying the parsed envelope, and each batch run is acknowledged with
//   {"delivered": true}, since a web message tells its sender nothing.
// On both ports, once a document can take batches, the script posts {"ready": true}: the shell
// then knows that batches handed to an earlier document will never be run or acknowledged.
// Everything travels as JSON text, so that no value is ever pasted into code.
(() => {
  "use strict";
  if (window.__ZR_SHELL__) return;
  const webview = window.chrome && window.chrome.webview;
  const webkit =
    !webview && window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zr;
  if (!webview && !webkit) return;

  const pending = new Map();
  const handlers = new Map();
  let lastId = 0;

  const finish = (id, succeeded, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (succeeded) call.resolve(value);
    else call.reject(value);
  };

  const settle = (reply) => {
    if (!reply || typeof reply !== "object") return;
    const succeeded = Object.prototype.hasOwnProperty.call(reply, "ok");
    finish(reply.id, succeeded, succeeded ? reply.ok : reply.err);
  };

  const deliver = (events) => {
    for (const [event, payload] of events) {
      const set = handlers.get(event);
      if (!set || set.size === 0) continue;
      const value = JSON.parse(payload);
      for (const entry of [...set]) {
        try {
          entry(value);
        } catch (error) {
          console.error(error);
        }
      }
    }
  };

  const ready = JSON.stringify({ ready: true });
  let post;
  let announce;
  if (webview) {
    post = (id, text) => webview.postMessage(text);
    announce = () => webview.postMessage(ready);
    webview.addEventListener("message", (message) => {
      const data = message.data;
      if (data && Array.isArray(data.events)) {
        // Acknowledged even when a payload is unreadable: the shell sends nothing more until
        // the page has run this batch.
        try {
          deliver(data.events);
        } finally {
          webview.postMessage(JSON.stringify({ delivered: true }));
        }
      } else {
        settle(data);
      }
    });
  } else {
    post = (id, text) => {
      webkit.postMessage(text).then(
        (reply) => {
          try {
            settle(JSON.parse(reply));
          } catch (error) {
            finish(id, false, error);
          }
        },
        (error) => finish(id, false, error),
      );
    };
    Object.defineProperty(window, "__ZR_SHELL_DELIVER__", {
      value: (batch) => deliver(JSON.parse(batch).events),
    });
    // Not answered: whatever the handler's promise settles with means nothing.
    announce = () =>
      webkit.postMessage(ready).then(
        () => {},
        () => {},
      );
  }

  const toBase64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  };

  const invoke = (name, args) => {
    const id = ++lastId;
    const message = { id, name: String(name) };
    if (args instanceof ArrayBuffer) {
      message.raw = toBase64(new Uint8Array(args));
    } else if (ArrayBuffer.isView(args)) {
      message.raw = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    } else {
      message.args = args === undefined ? {} : args;
    }
    const text = JSON.stringify(message);
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        post(id, text);
      } catch (error) {
        pending.delete(id);
        throw error;
      }
    });
  };

  const listen = (event, handler) =>
    invoke("event.listen", { event: String(event) }).then(() => {
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      const entry = (payload) => handler(payload);
      set.add(entry);
      return () => {
        set.delete(entry);
        invoke("event.unlisten", { event: String(event) }).catch(() => {});
      };
    });

  window.__ZR_SHELL__ = Object.freeze({ invoke, listen });
  announce();
})();
