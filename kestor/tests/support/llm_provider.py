#!/usr/bin/env python3
"""A stand-in for language-model providers on loopback, for tests and benches.

Speaks both dialects the gateway uses: the chat-completions API (also on the
Azure deployment path) and the Messages API, as one JSON reply or as a
server-sent event stream. Each test scripts the replies it needs:

  POST /__script   body: a JSON array of reply scripts, served in order
  POST /__default  body: one reply script served when the queue is empty
  GET  /__log      every request received so far: path, headers, body
  POST /__reset    empties the queue, the default and the log

A reply script is an object; every member is optional:
  status       HTTP status (200)
  text         the answer text ("ok")
  deltas       the answer as stream pieces (default: the text in one piece)
  pauseMs      pause before each piece after the first
  toolCalls    [{"id", "name", "arguments"}]
  usage        {"prompt": n, "completion": n}; "none" sends no usage
  retryAfter   the Retry-After header's value
  errorBody    the JSON body of a non-2xx reply
  midStreamError  an error sent after the pieces instead of the end
  silenceMs    wait this long before answering at all
  json         true: answer a streamed request with one JSON body
  finishReason the finish (stop) reason
  deepArguments  n: the first tool call's arguments nest n arrays deep (an
               object in a JSON reply, a string in a stream)
  deepChunk    n: a stream sends one chunk nested n arrays deep first
Prints "READY <port>" once it listens.
"""
import argparse
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
QUEUE = []
DEFAULT = {}
LOG = []
LOG_FILE = None


DEEP = "__DEEP_ARGUMENTS__"


def deep_text(n):
    # Built as text: the json module cannot write values this deep.
    return '{"a":' + "[" * n + "]" * n + "}"


def with_deep(script, calls):
    """The tool calls, the first one's arguments replaced by the deep marker."""
    if not script.get("deepArguments"):
        return calls
    calls = [dict(c) for c in (calls or [{"id": "deep1", "name": "read_tags"}])]
    calls[0]["arguments"] = DEEP
    return calls


def next_script():
    with LOCK:
        if QUEUE:
            return QUEUE.pop(0)
        return dict(DEFAULT)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def reply(self, status, body, ctype="application/json", extra=None):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/__log":
            with LOCK:
                self.reply(200, LOG)
            return
        self.reply(404, {"error": "not found"})

    def do_POST(self):
        global DEFAULT
        raw = self.read_body()
        if self.path == "/__script":
            with LOCK:
                QUEUE.extend(json.loads(raw))
            self.reply(200, {"queued": len(QUEUE)})
            return
        if self.path == "/__default":
            with LOCK:
                DEFAULT = json.loads(raw)
            self.reply(200, {})
            return
        if self.path == "/__reset":
            with LOCK:
                QUEUE.clear()
                DEFAULT = {}
                LOG.clear()
            self.reply(200, {})
            return
        try:
            body = json.loads(raw)
        except ValueError:
            body = raw.decode("utf-8", "replace")
        entry = {"path": self.path, "headers": dict(self.headers), "body": body}
        with LOCK:
            LOG.append(entry)
            if LOG_FILE:
                with open(LOG_FILE, "a") as f:
                    f.write(json.dumps(entry) + "\n")
        script = next_script()
        if script.get("silenceMs"):
            time.sleep(script["silenceMs"] / 1000.0)
        status = script.get("status", 200)
        extra = {}
        if "retryAfter" in script:
            extra["Retry-After"] = str(script["retryAfter"])
        if status != 200:
            self.reply(status, script.get("errorBody", {"error": {"message": "scripted failure"}}), extra=extra)
            return
        anthropic = "/messages" in self.path
        stream = isinstance(body, dict) and body.get("stream") is True and not script.get("json")
        if anthropic:
            self.anthropic(script, stream)
        else:
            self.openai(script, stream)

    # --- chat completions -------------------------------------------------
    def openai(self, s, stream):
        text = s.get("text", "ok")
        deltas = s.get("deltas", [text] if text else [])
        calls = with_deep(s, s.get("toolCalls", []))
        usage = s.get("usage", {"prompt": 11, "completion": 7})
        finish = s.get("finishReason", "tool_calls" if calls else "stop")
        if not stream:
            msg = {"role": "assistant", "content": "".join(deltas)}
            if calls:
                msg["tool_calls"] = [{"id": c["id"], "type": "function",
                                      "function": {"name": c["name"], "arguments": c.get("arguments", "{}")}}
                                     for c in calls]
            out = {"choices": [{"index": 0, "message": msg, "finish_reason": finish}]}
            if usage != "none":
                out["usage"] = {"prompt_tokens": usage["prompt"], "completion_tokens": usage["completion"]}
            self.reply(200, self.deepen(s, out))
            return
        self.start_stream()
        if s.get("deepChunk"):
            self.raw_line("data: " + "[" * s["deepChunk"] + "]" * s["deepChunk"] + "\r\n\r\n")
        if s.get("deepArguments"):
            calls[0]["arguments"] = deep_text(s["deepArguments"])
        for i, piece in enumerate(deltas):
            if i and s.get("pauseMs"):
                time.sleep(s["pauseMs"] / 1000.0)
            self.event({"choices": [{"index": 0, "delta": {"content": piece}, "finish_reason": None}], "usage": None})
        for i, c in enumerate(calls):
            self.event({"choices": [{"index": 0, "delta": {"tool_calls": [
                {"index": i, "id": c["id"], "type": "function", "function": {"name": c["name"], "arguments": ""}}]}}]})
            self.event({"choices": [{"index": 0, "delta": {"tool_calls": [
                {"index": i, "function": {"arguments": c.get("arguments", "{}")}}]}}]})
        if s.get("midStreamError"):
            self.event({"error": {"message": s["midStreamError"]}})
            return self.end_stream()
        self.event({"choices": [{"index": 0, "delta": {}, "finish_reason": finish}]})
        if usage != "none":
            self.event({"choices": [], "usage": {"prompt_tokens": usage["prompt"],
                                                 "completion_tokens": usage["completion"]}})
        self.raw_line("data: [DONE]\n\n")
        self.end_stream()

    # --- messages ---------------------------------------------------------
    def anthropic(self, s, stream):
        text = s.get("text", "ok")
        deltas = s.get("deltas", [text] if text else [])
        calls = with_deep(s, s.get("toolCalls", []))
        usage = s.get("usage", {"prompt": 11, "completion": 7})
        stop = s.get("finishReason", "tool_use" if calls else "end_turn")
        if not stream:
            content = [{"type": "text", "text": "".join(deltas)}] if deltas else []
            content += [{"type": "tool_use", "id": c["id"], "name": c["name"],
                         "input": DEEP if c.get("arguments") == DEEP else json.loads(c.get("arguments", "{}"))}
                        for c in calls]
            out = {"type": "message", "role": "assistant", "content": content, "stop_reason": stop}
            if usage != "none":
                out["usage"] = {"input_tokens": usage["prompt"], "output_tokens": usage["completion"]}
            self.reply(200, self.deepen(s, out))
            return
        self.start_stream()
        if s.get("deepChunk"):
            self.raw_line("data: " + "[" * s["deepChunk"] + "]" * s["deepChunk"] + "\r\n\r\n")
        if s.get("deepArguments"):
            calls[0]["arguments"] = deep_text(s["deepArguments"])
        start = {"type": "message_start", "message": {"id": "msg_1", "content": []}}
        if usage != "none":
            start["message"]["usage"] = {"input_tokens": usage["prompt"], "output_tokens": 1}
        self.event(start, "message_start")
        self.event({"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}},
                   "content_block_start")
        for i, piece in enumerate(deltas):
            if i and s.get("pauseMs"):
                time.sleep(s["pauseMs"] / 1000.0)
            self.event({"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": piece}},
                       "content_block_delta")
        self.raw_line(": keep-alive comment\n\n")
        for i, c in enumerate(calls, start=1):
            self.event({"type": "content_block_start", "index": i,
                        "content_block": {"type": "tool_use", "id": c["id"], "name": c["name"], "input": {}}})
            self.event({"type": "content_block_delta", "index": i,
                        "delta": {"type": "input_json_delta", "partial_json": c.get("arguments", "{}")}})
        if s.get("midStreamError"):
            self.event({"type": "error", "error": {"type": s.get("errorType", "overloaded_error"),
                                                   "message": s["midStreamError"]}}, "error")
            return self.end_stream()
        delta = {"type": "message_delta", "delta": {"stop_reason": stop}}
        if usage != "none":
            delta["usage"] = {"output_tokens": usage["completion"]}
        self.event(delta, "message_delta")
        self.event({"type": "message_stop"}, "message_stop")
        self.end_stream()

    def deepen(self, s, out):
        text = json.dumps(out)
        if s.get("deepArguments"):
            text = text.replace('"%s"' % DEEP, deep_text(s["deepArguments"]), 1)
        return text.encode()

    # --- event stream -----------------------------------------------------
    def start_stream(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def raw_line(self, text):
        self.wfile.write(text.encode())
        self.wfile.flush()

    def event(self, obj, name=None):
        prefix = "event: %s\r\n" % name if name else ""
        self.raw_line(prefix + "data: " + json.dumps(obj) + "\r\n\r\n")

    def end_stream(self):
        self.wfile.flush()


def main():
    global LOG_FILE
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--log")
    args = ap.parse_args()
    LOG_FILE = args.log
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print("READY %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
