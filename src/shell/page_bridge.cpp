#include "shell/page_bridge.h"

#include "base/base64.h"
#include "bridge/json_text.h"

namespace zr::shell {
namespace {

// Kept small and self-contained: it runs in every document before the page's own scripts.
// Payloads and answers travel as JSON text, so that no value is ever pasted into code.
constexpr std::string_view k_script = R"js((() => {
  "use strict";
  if (window.__ZR_SHELL__ || !window.webkit || !window.webkit.messageHandlers) return;
  const port = window.webkit.messageHandlers.zr;
  const handlers = new Map();

  const toBase64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  };

  const invoke = (name, args) => {
    const message = { name: String(name) };
    if (args instanceof ArrayBuffer) {
      message.raw = toBase64(new Uint8Array(args));
    } else if (ArrayBuffer.isView(args)) {
      message.raw = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    } else {
      message.args = args === undefined ? {} : args;
    }
    return port.postMessage(JSON.stringify(message)).then((reply) => {
      const answer = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, "ok")) return answer.ok;
      throw answer.err;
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

  const deliver = (batch) => {
    for (const [event, payload] of JSON.parse(batch)) {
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

  Object.defineProperty(window, "__ZR_SHELL_DELIVER__", { value: deliver });
  window.__ZR_SHELL__ = Object.freeze({ invoke, listen });
})();
)js";

} // namespace

std::string_view bridge_script() {
    return k_script;
}

Result<PageCall> decode_page_call(std::string_view message) {
    bridge::Json value;
    try {
        value = TRY(bridge::parse_input_json(message, "malformed bridge message"));
    } catch (const bridge::Json::exception& error) {
        return fail(std::string("malformed bridge message: ") + error.what());
    }
    if (!value.is_object() || !value.contains("name") || !value["name"].is_string())
        return fail("malformed bridge message: no call name");
    PageCall call{value["name"].get<std::string>(), bridge::Json::object()};
    if (auto raw = value.find("raw"); raw != value.end()) {
        if (!raw->is_string())
            return fail("malformed bridge message: the raw bytes are not text");
        // The page encodes with btoa, which always gives canonical Base64.
        auto bytes = decode_base64_strict(raw->get_ref<const std::string&>());
        if (!bytes)
            return fail("malformed bridge message: the raw bytes are not Base64");
        call.arguments = bridge::RawBytes{std::move(*bytes)};
    } else if (auto args = value.find("args"); args != value.end()) {
        call.arguments = std::move(*args);
    }
    return call;
}

std::string encode_answer(const bridge::Answer& answer) {
    bridge::Json envelope = bridge::Json::object();
    envelope[answer.kind == bridge::Answer::Kind::Success ? "ok" : "err"] = answer.value;
    return envelope.dump(-1, ' ', false, bridge::Json::error_handler_t::replace);
}

std::string encode_event_batch(std::span<const std::pair<std::string, std::string>> events) {
    bridge::Json batch = bridge::Json::array();
    for (const auto& [name, payload] : events)
        batch.push_back(bridge::Json::array({name, payload}));
    return batch.dump(-1, ' ', false, bridge::Json::error_handler_t::replace);
}

} // namespace zr::shell
