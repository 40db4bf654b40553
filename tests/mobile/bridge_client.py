#!/usr/bin/python3
"""An independent client of the mobile bridge (the websockets library), one scenario per run.

The C++ test starts the bridge and its sessions, then runs `bridge_client.py <scenario>` with
BRIDGE_PORT, BRIDGE_TOKEN, HTTP_PORT, SESSION_A, SESSION_B, HOME and WORK in the environment. A
scenario exits 0 when every check held; a failed check raises with what was received.
"""
import asyncio
import base64
import contextlib
import json
import os
import socket
import sys

import websockets

PORT = int(os.environ["BRIDGE_PORT"])
TOKEN = os.environ["BRIDGE_TOKEN"]
HTTP_PORT = int(os.environ.get("HTTP_PORT", "0"))
A = os.environ.get("SESSION_A", "")
B = os.environ.get("SESSION_B", "")
HOME = os.environ["HOME"]
WORK = os.environ.get("WORK", HOME)
URI = f"ws://127.0.0.1:{PORT}/"
ROOT = os.path.join(HOME, "korvane", "plugins")


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def connect(headers=None, **kw):
    kw.setdefault("max_size", 64 * 1024 * 1024)
    return websockets.connect(URI, extra_headers=headers or {}, **kw)


async def recv_json(ws, timeout=10):
    raw = await asyncio.wait_for(ws.recv(), timeout)
    check(isinstance(raw, str), f"binary frame from the bridge: {raw!r}")
    obj = json.loads(raw)
    # Every message is compact JSON with its keys in ascending byte order.
    canon = json.dumps(obj, separators=(",", ":"), sort_keys=True, ensure_ascii=False)
    check(raw == canon, f"not compact and sorted: {raw}")
    return raw, obj


async def expect(ws, text):
    raw, _ = await recv_json(ws)
    check(raw == text, f"expected {text}, got {raw}")


async def request(ws, msg, timeout=10):
    await ws.send(json.dumps(msg) if not isinstance(msg, str) else msg)
    return await recv_json(ws, timeout)


async def authed(**kw):
    ws = await connect(**kw)
    _, r = await request(ws, {"type": "auth", "token": TOKEN})
    check(r["type"] == "auth_ok", r)
    return ws


@contextlib.asynccontextmanager
async def session(**kw):
    """An authenticated connection, closed at the end."""
    ws = await authed(**kw)
    try:
        yield ws
    finally:
        await ws.close()


def b64(s):
    return base64.b64encode(s if isinstance(s, bytes) else s.encode()).decode()


async def output_until(ws, session, needle, history=None, timeout=10):
    """Collects the output of `session` until `needle` shows up; returns (frames, bytes)."""
    frames, data = [], b""
    while needle.encode() not in data:
        _, m = await recv_json(ws, timeout)
        check(m["type"] == "output", f"expected output, got {m}")
        check(list(m) == ["data", "history", "sessionId", "type"], m)
        check(m["sessionId"] == session, f"frame of another session: {m['sessionId']}")
        if history is not None:
            check(m["history"] is history, f"history flag {m['history']}, expected {history}")
        frames.append(m)
        data += base64.b64decode(m["data"])
    return frames, data


# ---------------------------------------------------------------- scenarios

async def handshake():
    # The right token in the upgrade header, in any letter case, needs no "auth".
    for name in ("x-korvane-token", "X-Korvane-Token", "X-KORVANE-TOKEN"):
        async with connect({name: TOKEN}) as ws:
            _, r = await request(ws, {"type": "list"})
            check(r["type"] == "sessions", f"{name}: {r}")
    # A wrong header token does not refuse the upgrade; everything but "auth" is refused.
    async with connect({"x-korvane-token": TOKEN + "x"}) as ws:
        for msg in ({"type": "list"}, {"type": "ping"}, {"type": "detach"}):
            await ws.send(json.dumps(msg))
            await expect(ws, '{"message":"not authenticated","type":"auth_err"}')
        _, r = await request(ws, {"type": "auth", "token": TOKEN})
        check(r == {"httpPort": HTTP_PORT, "type": "auth_ok"}, r)
    # A request that is no upgrade is refused by the WebSocket layer; the bridge serves on.
    with socket.create_connection(("127.0.0.1", PORT), timeout=5) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        head = s.recv(4096)
        check(head.startswith(b"HTTP/1.1 4"), f"answer to a plain GET: {head[:60]!r}")
    with socket.create_connection(("127.0.0.1", PORT), timeout=5) as s:
        s.sendall(b"\x00\x01garbage\r\n\r\n")
        s.recv(4096)  # closed, with or without an answer
    async with connect({"x-korvane-token": TOKEN}) as ws:
        await ws.send('{"type":"ping"}')
        await expect(ws, '{"type":"pong"}')


async def auth():
    async with connect() as ws:
        await ws.send(json.dumps({"type": "auth", "token": "nope"}))
        await expect(ws, '{"message":"bad token","type":"auth_err"}')
        await ws.send('{"type":"ping"}')
        await expect(ws, '{"message":"not authenticated","type":"auth_err"}')
        await ws.send(json.dumps({"type": "auth", "token": TOKEN}))
        await expect(ws, '{"httpPort":%d,"type":"auth_ok"}' % HTTP_PORT)
        # A wrong token later does not take the authentication back.
        await ws.send(json.dumps({"type": "auth", "token": TOKEN[:-1]}))
        await expect(ws, '{"message":"bad token","type":"auth_err"}')
        await ws.send('{"type":"ping"}')
        await expect(ws, '{"type":"pong"}')


async def malformed():
    async with connect() as ws:
        # Parse errors are answered before and after authentication alike.
        for text in ("hello", "[1,2]", '{"type":"Auth","token":"x"}', '{"token":"x"}',
                     '{"type":"auth","token":"a","token":"b"}', '{"type":"auth","token":5}'):
            _, r = await request(ws, text)
            check(r["type"] == "error" and r["message"].startswith("parse: "), f"{text}: {r}")
        await request(ws, {"type": "auth", "token": TOKEN})
        cases = {
            '{"type":"attach"}': "parse: missing field `sessionId`",
            '{"type":"resize","cols":70000,"rows":1}': "parse: invalid value: integer `70000`, expected u16",
            '{"type":"resize","cols":-1,"rows":1}': "parse: invalid value: integer `-1`, expected u16",
            '{"type":"attach","sessionId":"not-a-uuid"}': None,
            '{"type":"input"}': "parse: missing field `data`",
        }
        for text, message in cases.items():
            _, r = await request(ws, text)
            check(r["type"] == "error", f"{text}: {r}")
            if message:
                check(r["message"] == message, f"{text}: {r}")
            else:
                check(r["message"].startswith("parse: "), f"{text}: {r}")
        # A binary frame gets no answer: the pong is the very next message.
        await ws.send(b'{"type":"ping"}')
        await ws.send('{"type":"ping"}')
        await expect(ws, '{"type":"pong"}')
        # A WebSocket ping gets a pong with the same payload (the library checks the payload).
        waiter = await ws.ping(b"payload-123")
        await asyncio.wait_for(waiter, 5)
        # Input that is not strict Base64 is refused; the padded form types.
        for data in ("aGk", "aG k=", "aGl="):
            _, r = await request(ws, {"type": "input", "data": data})
            check(r["type"] == "error" and r["message"].startswith("b64: "), f"{data}: {r}")
        # Without an attachment input and resize are dropped without an answer.
        await ws.send(json.dumps({"type": "input", "data": "aGk="}))
        await ws.send(json.dumps({"type": "resize", "cols": 10, "rows": 10}))
        await ws.send(json.dumps({"type": "detach"}))
        await ws.send('{"type":"ping"}')
        await expect(ws, '{"type":"pong"}')


async def list_sessions():
    async with connect({"x-korvane-token": TOKEN}) as ws:
        raw, r = await request(ws, {"type": "list"})
        check(list(r) == ["sessions", "type"], r)
        check(sorted(s["id"] for s in r["sessions"]) == sorted([A, B]), r)
        keys = ["agentKind", "cicTabId", "contextPct", "createdAt", "cwd", "exitCode", "id", "inputOrigin",
                "label", "lastCicAtMs", "parentId", "spawnedBy", "status", "tokens", "usesCic"]
        for s in r["sessions"]:
            check(list(s) == keys, f"session keys: {list(s)}")


async def attach_stream():
    async with session() as ws:
        # Any accepted spelling of the id; replies and frames carry the canonical one.
        _, r = await request(ws, {"type": "attach", "sessionId": A.upper(), "cols": 100, "rows": 30})
        check(r == {"sessionId": A, "type": "attached"}, r)
        hist, hist_bytes = await output_until(ws, A, "hello-from-a", history=True)
        check(len(hist) == 1, f"{len(hist)} history frames")
        # Typing: a carriage return marks the input as the system's (checked by the C++ side).
        await ws.send(json.dumps({"type": "input", "data": b64("live-one\r")}))
        # The terminal's echo and cat's copy of the line.
        _, live = await output_until(ws, A, "live-one\r\nlive-one\r\n", history=False)
        check(b"hello-from-a" not in live, "history repeated in live frames")
        await ws.send(json.dumps({"type": "resize", "cols": 120, "rows": 40}))
        # "cols" alone does not resize.
        await ws.send(json.dumps({"type": "detach"}))
        _, r = await request(ws, {"type": "attach", "sessionId": A, "cols": 77})
        check(r["type"] == "attached", r)
        # A new attach sends the whole replay buffer again.
        _, again = await output_until(ws, A, "live-one", history=True)
        check(b"hello-from-a" in again, again)
        # An unknown session: refused, A's output stops, input still goes to A.
        _, r = await request(ws, {"type": "attach", "sessionId": "00000000-0000-4000-8000-000000000000"})
        check(r == {"message": "session not found", "type": "error"}, r)
        await ws.send(json.dumps({"type": "input", "data": b64("still-a")}))
        # Attach B: only B's frames follow.
        _, r = await request(ws, {"type": "attach", "sessionId": B})
        check(r == {"sessionId": B, "type": "attached"}, r)
        await output_until(ws, B, "hello-from-b", history=True)
        _, r = await request(ws, {"type": "write_to", "sessionId": A, "data": "to-a\n", "reqId": 5})
        check(r == {"reqId": 5, "type": "write_ok"}, r)
        await ws.send(json.dumps({"type": "input", "data": b64("to-b\r")}))
        await output_until(ws, B, "to-b", history=False)


async def write_to():
    async with session() as ws:
        await ws.send(json.dumps({"type": "write_to", "sessionId": B, "data": "echo x\n", "reqId": 7}))
        await expect(ws, '{"reqId":7,"type":"write_ok"}')
        await ws.send(json.dumps({"type": "write_to", "sessionId": B, "data": "plain"}))
        await expect(ws, '{"reqId":null,"type":"write_ok"}')
        await ws.send(json.dumps({"type": "write_to", "sessionId": "00000000-0000-4000-8000-000000000001",
                                  "data": "x", "reqId": 9}))
        await expect(ws, '{"message":"session not found","reqId":9,"type":"error"}')


async def files():
    demo = os.path.join(ROOT, "demo")
    async with session() as ws:
        target = os.path.join(demo, "state.json")
        _, r = await request(ws, {"type": "write_file", "path": target, "contents": "{\"a\": \"é\"}", "reqId": 1})
        check(r == {"reqId": 1, "type": "write_ok"}, r)
        _, r = await request(ws, {"type": "read_file", "path": target, "reqId": 2}, 90)
        check(r == {"contents": "{\"a\": \"é\"}", "reqId": 2, "type": "read_file_ok"}, r)
        check(sorted(os.listdir(demo)) == sorted(["state.json", "big.txt", "escape"]), os.listdir(demo))
        reads = {
            "/tmp/x.txt": "path outside plugins root",
            os.path.join(demo, "escape"): "path outside plugins root",  # a link to a file outside
            os.path.join(demo, "big.txt"): "file too large",
            ROOT: "path outside plugins root",
            "/": "invalid path",
        }
        for path, message in reads.items():
            _, r = await request(ws, {"type": "read_file", "path": path, "reqId": 3})
            check(r == {"message": message, "reqId": 3, "type": "read_file_err"}, f"{path}: {r}")
        _, r = await request(ws, {"type": "read_file", "path": os.path.join(demo, "missing")})
        check(r["type"] == "read_file_err" and r["message"].startswith("stat: ") and r["reqId"] is None, r)
        _, r = await request(ws, {"type": "write_file", "path": "/tmp/x.txt", "contents": "x", "reqId": 7})
        check(r == {"message": "path outside plugins root", "reqId": 7, "type": "error"}, r)
        _, r = await request(ws, {"type": "write_file", "path": target, "contents": "x" * 4194305})
        check(r == {"message": "refusing to write > 4 MiB (4194305 bytes)", "reqId": None, "type": "error"}, r)
        with open(target) as f:
            check(f.read() == "{\"a\": \"é\"}", "target changed by a refused write")


async def limits():
    """Strangers may send only small messages; quoted values in errors are cut short; a file of
    control characters (six times larger once escaped) goes both ways; only regular files are read."""
    ws = await connect()
    try:
        await ws.send(json.dumps({"type": "auth", "token": "x" * (70 * 1024)}))
        await asyncio.wait_for(ws.recv(), 10)
        raise AssertionError("a large message before authentication was answered")
    except websockets.ConnectionClosed as e:
        check(e.rcvd is not None and e.rcvd.code == 1009, f"close after a large anonymous message: {e}")
    async with connect() as ws:
        raw, r = await request(ws, {"type": "v" * 60000})
        check(r["type"] == "error" and r["message"].startswith("parse: unknown variant `" + "v" * 64 + "…`"), raw[:200])
        check(len(raw) < 1024, f"error reply of {len(raw)} bytes")
    demo = os.path.join(ROOT, "demo")
    os.makedirs(demo, exist_ok=True)
    # Without the library's keepalive: its pings go unanswered while the bridge works through
    # the 24 MiB below (over 40 s under the sanitizers on a loaded machine), and it would close the
    # connection; each request has its own deadline.
    async with session(ping_interval=None) as ws:
        raw, r = await request(ws, {"type": "resize", "cols": "c" * (1024 * 1024), "rows": 1})
        check(r["type"] == "error" and len(raw) < 1024, raw[:200])
        target = os.path.join(demo, "controls.txt")
        contents = "\x01" * 4194304
        # 24 MiB each way once escaped: a loaded machine may take a while, which is not a fault.
        _, r = await request(ws, {"type": "write_file", "path": target, "contents": contents, "reqId": 1}, 90)
        check(r == {"reqId": 1, "type": "write_ok"}, r)
        _, r = await request(ws, {"type": "read_file", "path": target, "reqId": 2}, 90)
        check(r["type"] == "read_file_ok" and r["contents"] == contents, {k: v for k, v in r.items() if k != "contents"})
        fifo = os.path.join(demo, "pipe")
        os.mkfifo(fifo)
        _, r = await request(ws, {"type": "read_file", "path": fifo, "reqId": 3})
        check(r == {"message": "read: not a regular file", "reqId": 3, "type": "read_file_err"}, r)
        await ws.send('{"type":"ping"}')
        await expect(ws, '{"type":"pong"}')


async def close_handshake():
    ws = await authed()
    await request(ws, {"type": "attach", "sessionId": A})
    await ws.close()
    check(ws.close_code == 1000, f"close code {ws.close_code}")
    # The bridge answered the close; other clients are served as before.
    async with session() as again:
        await again.send('{"type":"ping"}')
        await expect(again, '{"type":"pong"}')


async def bad_frames():
    # Larger than the bridge accepts: the connection is closed as "message too big".
    ws = await authed()
    try:
        # The bridge may close while the frame is still being sent.
        await ws.send(json.dumps({"type": "write_file", "path": "/x", "contents": "y" * (25 * 1024 * 1024)}))
        await asyncio.wait_for(ws.recv(), 10)
        raise AssertionError("oversized message was answered")
    except websockets.ConnectionClosed as e:
        check(e.rcvd is not None and e.rcvd.code == 1009, f"close after oversized message: {e}")
    # A text frame that is not UTF-8 is a protocol fault of the client.
    ws = await authed()
    try:
        await ws.write_frame(True, websockets.frames.Opcode.TEXT, b"\xff\xfe{")
        await asyncio.wait_for(ws.recv(), 10)
        raise AssertionError("invalid UTF-8 was answered")
    except websockets.ConnectionClosed as e:
        check(e.rcvd is not None and e.rcvd.code == 1007, f"close after invalid UTF-8: {e}")
    async with session() as ws:
        await ws.send('{"type":"ping"}')
        await expect(ws, '{"type":"pong"}')


async def slow_reader():
    """Attaches, stops reading while the session prints a flood, then reads again: the bridge must
    resynchronise with one history frame (a reset and the replay) and then go on live up to the
    end of the output. Closing the connection instead fails."""
    ws = await connect({"x-korvane-token": TOKEN}, max_queue=1, read_limit=2 ** 16)
    _, r = await request(ws, {"type": "attach", "sessionId": A})
    check(r["type"] == "attached", r)
    await ws.send(json.dumps({"type": "input", "data": b64("go\r")}))
    go = os.path.join(WORK, "flood-done")
    while not os.path.exists(go):
        await asyncio.sleep(0.05)
    frames = resyncs = 0
    tail = b""
    try:
        while True:
            _, m = await recv_json(ws, 30)
            frames += 1
            data = base64.b64decode(m["data"])
            if m["history"]:
                resyncs += 1
                check(data.startswith(b"\x1bc"), f"a resync without a reset: {data[:20]!r}")
                tail = b""
            tail = (tail + data)[-64:]
            if resyncs and b"FLOOD-END" in tail:
                break
    except websockets.ConnectionClosed:
        check(False, f"the bridge closed the connection after {frames} frames instead of resynchronising")
    print(f"resynchronised: {frames} frames, {resyncs} history frames")
    check(resyncs >= 1, "no history frame after the stall")


async def attach_hold():
    """Attached to A until the C++ side has closed the session; the connection stays healthy."""
    async with session() as ws:
        _, r = await request(ws, {"type": "attach", "sessionId": A})
        check(r["type"] == "attached", r)
        await output_until(ws, A, "hello-from-a", history=True)
        open(os.path.join(WORK, "attached"), "w").close()
        while not os.path.exists(os.path.join(WORK, "release")):
            await asyncio.sleep(0.05)
        await ws.send('{"type":"ping"}')
        while True:  # output of the hang-up may come first
            _, m = await recv_json(ws)
            if m["type"] == "pong":
                break


async def registry():
    """One session of the fake claude program in the application's registry."""
    async with session() as ws:
        _, r = await request(ws, {"type": "list"})
        check([s["id"] for s in r["sessions"]] == [A], r)
        check(r["sessions"][0]["agentKind"] == "claude", r)
        _, r = await request(ws, {"type": "attach", "sessionId": A, "cols": 90, "rows": 20})
        check(r == {"sessionId": A, "type": "attached"}, r)
        await output_until(ws, A, "for shortcuts", history=True)
        await ws.send(json.dumps({"type": "input", "data": b64("/size\r")}))
        await output_until(ws, A, "size 90x20", history=False)
        await ws.send(json.dumps({"type": "input", "data": b64("/print bridge-hello\r")}))
        await output_until(ws, A, "bridge-hello", history=False)


async def lagged():
    """The session outran the pump right after it subscribed: the lost chunks come back inside a
    second history frame that resets the terminal and replays the buffer, not as a stream with a
    hole."""
    async with connect({"x-korvane-token": TOKEN}) as ws:
        _, r = await request(ws, {"type": "attach", "sessionId": A})
        check(r["type"] == "attached", r)
        _, first = await recv_json(ws)
        check(first["history"] is True and base64.b64decode(first["data"]) == b"before\n", first)
        _, second = await recv_json(ws)
        check(second["type"] == "output" and second["history"] is True, f"after the lag: {second}")
        data = base64.b64decode(second["data"])
        check(data.startswith(b"\x1bc"), f"no reset in front of the replay: {data[:20]!r}")
        # The replay is the buffer as it stands: its last million bytes, ending with the newest chunk.
        check(data.endswith(b"chunk-79\n") and 1_000_000 <= len(data) - 2 <= 1_500_000, (len(data), data[-20:]))


SCENARIOS = {f.__name__: f for f in (handshake, auth, malformed, list_sessions, attach_stream, write_to, files,
                                      close_handshake, bad_frames, slow_reader, attach_hold, registry, lagged,
                                      limits)}

if __name__ == "__main__":
    asyncio.run(SCENARIOS[sys.argv[1]]())
    print("ok")
