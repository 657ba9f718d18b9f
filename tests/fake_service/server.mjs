// Service double for tests: serves every unary method of our message
// definitions through the Connect adapter for Node with scripted replies,
// the event streams and plain HTTP paths beside it, and records what it
// receives. Tests drive it over HTTP under /__control/ on the same port.
//
//   node server.mjs --descriptor-set <file> [--port 0] [--exit-on-stdin-eof]
//
// Prints {"port":N} on stdout once it listens on 127.0.0.1.

import { readFileSync } from "node:fs";
import http from "node:http";
import { Readable } from "node:stream";
import { setTimeout as sleep } from "node:timers/promises";
import { parseArgs } from "node:util";

import { createFileRegistry, fromBinary, toJson } from "@bufbuild/protobuf";
import { FileDescriptorSetSchema } from "@bufbuild/protobuf/wkt";
import { ConnectError, Code, createContextKey, createContextValues } from "@connectrpc/connect";
import { connectNodeAdapter } from "@connectrpc/connect-node";

import { listenOnLoopback } from "./loopback.mjs";
import { ScriptError, compileEvents, compileReply, compileSequence, compileThen, connectErrorOf, takeReply } from "./replies.mjs";
import { UserModel } from "./user_model.mjs";

const { values: args } = parseArgs({
  options: {
    "descriptor-set": { type: "string" },
    port: { type: "string", default: "0" },
    "exit-on-stdin-eof": { type: "boolean", default: false },
  },
});
if (!args["descriptor-set"]) {
  process.stderr.write("fake service: --descriptor-set <file> is required\n");
  process.exit(2);
}

// --- message definitions ----------------------------------------------------

const registry = createFileRegistry(fromBinary(FileDescriptorSetSchema, readFileSync(args["descriptor-set"])));

const replyKey = createContextKey(undefined, { description: "scripted reply" });

// Every unary method of every service, served through the Connect adapter by
// one generic implementation that answers with the reply chosen for the
// request (carried to it as a context value).
const methods = new Map(); // "sorvane.v1.AuthService/Login" -> DescMethod
const connectAdapter = connectNodeAdapter({
  grpc: false,
  grpcWeb: false,
  routes(router) {
    for (const type of registry) {
      if (type.kind !== "service") continue;
      const impl = {};
      for (const method of type.methods) {
        if (method.methodKind !== "unary") continue;
        methods.set(`${type.typeName}/${method.name}`, method);
        impl[method.localName] = async (_request, ctx) => {
          const reply = ctx.values.get(replyKey);
          if (reply === undefined) {
            throw new ConnectError(`no reply scripted for ${type.typeName}/${method.name}`, Code.Unimplemented);
          }
          if (reply.kind === "error") throw connectErrorOf(reply);
          return reply.message;
        };
      }
      router.service(type, impl);
    }
  },
  contextValues: (req) => createContextValues().set(replyKey, req.scriptedReply),
});

// --- state ------------------------------------------------------------------

const rpcScripts = new Map(); // method name -> sequence
const httpScripts = new Map(); // "GET /path" or "* /path" -> sequence
const sseScripts = new Map(); // path -> sequence
const openStreams = new Map(); // path -> Set of streams
const inFlight = new Set(); // responses not yet finished (not control)
let records = [];
let nextSeq = 1;
let waiters = [];
const userModel = new UserModel();

function resetState() {
  userModel.reset();
  rpcScripts.clear();
  httpScripts.clear();
  sseScripts.clear();
  openStreams.clear();
  records = [];
  nextSeq = 1;
  for (const res of inFlight) res.destroy();
  inFlight.clear();
}

// --- recording --------------------------------------------------------------

function headersOf(req) {
  const list = [];
  const map = {};
  for (let i = 0; i < req.rawHeaders.length; i += 2) {
    const name = req.rawHeaders[i].toLowerCase();
    const value = req.rawHeaders[i + 1];
    list.push([name, value]);
    // A repeated header reads as its values joined, so the repeat shows.
    map[name] = name in map ? `${map[name]}, ${value}` : value;
  }
  return { list, map };
}

function record(req, url, body, extra) {
  const { list, map } = headersOf(req);
  const query = {};
  for (const [k, v] of url.searchParams) if (!(k in query)) query[k] = v;
  const entry = {
    seq: nextSeq++,
    time_ms: Date.now(),
    kind: extra.kind,
    ...(extra.method !== undefined ? { method: extra.method } : {}),
    http_method: req.method,
    path: url.pathname,
    raw_query: url.search.length > 0 ? url.search.slice(1) : "",
    query,
    headers: map,
    header_list: list,
    body_base64: body.toString("base64"),
    ...(extra.request !== undefined ? { request: extra.request } : {}),
    ...(extra.decode_error !== undefined ? { decode_error: extra.decode_error } : {}),
  };
  records.push(entry);
  const still = [];
  for (const w of waiters) (w.ready() ? w.wake() : still.push(w));
  waiters = still;
}

function matching(filter) {
  return records.filter(
    (r) =>
      (filter.method === null || r.method === filter.method) &&
      (filter.path === null || r.path === filter.path) &&
      (filter.kind === null || r.kind === filter.kind),
  );
}

// --- replying ---------------------------------------------------------------

function firstHeader(req, name) {
  for (let i = 0; i < req.rawHeaders.length; i += 2) {
    if (req.rawHeaders[i].toLowerCase() === name) return req.rawHeaders[i + 1];
  }
  return undefined;
}

// The reply head: the given headers, the echoed request id, then the script's
// own headers, which replace given ones of the same name.
function head(req, reply, base) {
  const own = new Set(reply.headers.map(([n]) => n.toLowerCase()));
  const out = base.filter(([n]) => !own.has(n.toLowerCase()));
  const id = firstHeader(req, "x-request-id");
  if (reply.echo && id !== undefined && !own.has("x-request-id")) out.push(["X-Request-Id", id]);
  out.push(...reply.headers);
  return out.flat();
}

function bodyHeaders(contentType, length) {
  const out = [];
  if (contentType !== null) out.push(["Content-Type", contentType]);
  if (length !== undefined) out.push(["Content-Length", String(length)]);
  return out;
}

// One satisfiable "bytes=a-b", "bytes=a-" or "bytes=-n" range; anything else
// (several ranges, other units, nonsense) is ignored and the whole body goes.
function rangeOf(req, size) {
  const m = /^bytes=(\d*)-(\d*)$/.exec((req.headers.range ?? "").trim());
  if (!m || (m[1] === "" && m[2] === "")) return { whole: true };
  let start;
  let end;
  if (m[1] === "") {
    const n = Number(m[2]);
    if (n === 0) return { unsatisfiable: true };
    start = Math.max(0, size - n);
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === "" ? size - 1 : Math.min(Number(m[2]), size - 1);
    if (m[2] !== "" && Number(m[2]) < start) return { whole: true };
  }
  if (start >= size) return { unsatisfiable: true };
  return { start, end };
}

function writeHttp(req, res, reply) {
  let { status, body } = reply;
  const extra = [];
  if (reply.range) {
    extra.push(["Accept-Ranges", "bytes"]);
    const r = rangeOf(req, body.length);
    if (r.unsatisfiable) {
      status = 416;
      extra.push(["Content-Range", `bytes */${body.length}`]);
      body = Buffer.alloc(0);
    } else if (!r.whole) {
      status = 206;
      extra.push(["Content-Range", `bytes ${r.start}-${r.end}/${body.length}`]);
      body = body.subarray(r.start, r.end + 1);
    }
  }
  res.writeHead(status, head(req, reply, [...bodyHeaders(reply.contentType, body.length), ...extra]));
  res.end(body);
}

// Head and the first bytes of the body; the rest never comes.
function writePartial(req, res, reply) {
  const length = reply.announceLength ? reply.body.length : undefined;
  res.writeHead(reply.status, head(req, reply, bodyHeaders(reply.contentType, length)));
  res.flushHeaders();
  if (reply.sendBytes > 0) res.write(reply.body.subarray(0, reply.sendBytes));
}

async function writeOversized(req, res, reply, signal) {
  const length = reply.announceLength ? reply.bytes : undefined;
  res.writeHead(reply.status, head(req, reply, bodyHeaders(reply.contentType, length)));
  const chunk = Buffer.alloc(64 * 1024);
  let left = reply.bytes;
  while (left > 0 && !res.destroyed) {
    const n = Math.min(left, chunk.length);
    left -= n;
    // Respect back-pressure: a client that stops reading must not make us
    // buffer the whole body.
    if (!res.write(chunk.subarray(0, n))) {
      await new Promise((resolve) => {
        const done = () => {
          res.off("drain", done);
          signal.removeEventListener("abort", done);
          resolve();
        };
        res.once("drain", done);
        signal.addEventListener("abort", done, { once: true });
      });
    }
  }
  if (!res.destroyed) res.end();
}

async function writeGeneric(req, res, reply, signal) {
  switch (reply.kind) {
    case "body_base64":
    case "http":
      writeHttp(req, res, reply);
      return;
    case "redirect":
      res.writeHead(reply.status, head(req, reply, [["Location", reply.location], ["Content-Length", "0"]]));
      res.end();
      return;
    case "stall":
      writePartial(req, res, reply);
      return; // left hanging until the client goes or a reset
    case "drop":
      if (!reply.beforeHead) {
        writePartial(req, res, reply);
        // Let the partial bytes leave before the connection goes.
        await new Promise((resolve) => res.socket.write("", resolve));
      }
      res.destroy();
      return;
    case "oversized":
      await writeOversized(req, res, reply, signal);
      return;
    case "raw_response":
      // Bytes no HTTP library would write; the connection ends after them.
      res.socket.end(reply.bytes);
      return;
  }
  throw new Error(`unhandled reply kind ${reply.kind}`);
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

// The request as the adapter reads it: a copy that carries the body already
// read for the record, and the scripted reply.
function forAdapter(req, body, reply) {
  const copy = Readable.from(body.length > 0 ? [body] : []);
  Object.assign(copy, {
    headers: req.headers,
    url: req.url,
    method: req.method,
    httpVersion: req.httpVersion,
    socket: req.socket,
    scriptedReply: reply,
  });
  return copy;
}

// The adapter writes the Connect head; the echoed request id and the
// script's headers go on top of it, in the list form that lets a name repeat.
function overlayHead(req, res, reply) {
  const writeHead = res.writeHead;
  res.writeHead = (status, headers) => {
    const base = [];
    for (const [name, value] of Object.entries(headers ?? {})) {
      for (const v of [value].flat()) base.push([name, String(v)]);
    }
    return writeHead.call(res, status, head(req, reply, base));
  };
}

async function serveRpc(req, res, url, body, name, method, signal) {
  let request;
  let decodeError;
  try {
    request = toJson(method.input, fromBinary(method.input, body), { registry });
  } catch (e) {
    decodeError = e.message;
  }
  record(req, url, body, { kind: "rpc", method: name, request, decode_error: decodeError });
  const scripted = takeReply(rpcScripts.get(name));
  const modelled = userModel.intercept(name, request, scripted);
  const reply = modelled === scripted ? scripted : compileReply(modelled, { target: "rpc", method, registry }, "user model");
  await userModel.held(name, signal);
  if (reply?.delayMs) await sleep(reply.delayMs, undefined, { signal });
  if (reply !== undefined && reply.kind !== "message" && reply.kind !== "error") {
    await writeGeneric(req, res, reply, signal);
    return;
  }
  // Messages, errors and the unscripted answer go through the adapter, which
  // also checks what the client sent.
  overlayHead(req, res, reply ?? { echo: true, headers: [] });
  connectAdapter(forAdapter(req, body, reply), res);
}

async function writeStream(req, res, reply, stream, signal) {
  res.writeHead(reply.status, head(req, reply, [...bodyHeaders(reply.contentType), ["Cache-Control", "no-cache"]]));
  res.flushHeaders();
  for (const [i, ev] of reply.events.entries()) {
    const pause = ev.delayMs ?? (i > 0 ? reply.intervalMs : 0);
    if (pause > 0) await sleep(pause, undefined, { signal });
    if (res.destroyed) return;
    res.write(ev.text);
  }
  finishStream(res, reply.then, stream);
}

function finishStream(res, then, stream) {
  if (then === "open" || res.destroyed) return;
  stream.closed = true;
  if (then === "close") res.end();
  // Let the events written leave before the connection goes.
  else if (res.socket) res.socket.write("", () => res.destroy());
  else res.destroy();
}

async function serveSse(req, res, url, body, signal) {
  record(req, url, body, { kind: "sse" });
  const reply = takeReply(sseScripts.get(url.pathname));
  if (reply === undefined) {
    res.writeHead(404, ["Content-Type", "text/plain"]);
    res.end("no stream scripted for this path");
    return;
  }
  if (reply.kind !== "stream") {
    if (reply.delayMs) await sleep(reply.delayMs, undefined, { signal });
    await writeGeneric(req, res, reply, signal);
    return;
  }
  // Registered at once, so that events sent from a test after it saw the
  // connection recorded queue up behind the scripted ones.
  const stream = { res, closed: false, chain: Promise.resolve() };
  const set = openStreams.get(url.pathname) ?? new Set();
  openStreams.set(url.pathname, set);
  set.add(stream);
  res.on("close", () => set.delete(stream));
  stream.chain = stream.chain
    .then(async () => {
      if (reply.delayMs) await sleep(reply.delayMs, undefined, { signal });
      await writeStream(req, res, reply, stream, signal);
    })
    .catch(() => {});
  await stream.chain;
}

function sendToStreams(path, events, then) {
  let reached = 0;
  for (const stream of openStreams.get(path) ?? []) {
    if (stream.closed) continue;
    reached++;
    stream.chain = stream.chain.then(() => {
      if (stream.res.destroyed || stream.closed) return;
      for (const ev of events) stream.res.write(ev.text);
      finishStream(stream.res, then, stream);
    });
  }
  return reached;
}

function httpScriptFor(req, path) {
  const method = req.method === "HEAD" ? "GET" : req.method;
  return httpScripts.get(`${method} ${path}`) ?? httpScripts.get(`* ${path}`);
}

async function serve(req, res, url) {
  const controller = new AbortController();
  inFlight.add(res);
  res.on("close", () => {
    inFlight.delete(res);
    controller.abort();
  });
  const { signal } = controller;
  try {
    const body = await readBody(req);
    const script = httpScriptFor(req, url.pathname);
    if (script !== undefined) {
      record(req, url, body, { kind: "http" });
      const reply = takeReply(script);
      if (reply.delayMs) await sleep(reply.delayMs, undefined, { signal });
      await writeGeneric(req, res, reply, signal);
      return;
    }
    if (sseScripts.has(url.pathname) || url.pathname.startsWith("/sse/")) {
      await serveSse(req, res, url, body, signal);
      return;
    }
    const name = url.pathname.slice(1);
    const method = methods.get(name);
    if (method !== undefined) {
      await serveRpc(req, res, url, body, name, method, signal);
      return;
    }
    record(req, url, body, { kind: "http" });
    res.writeHead(404, ["Content-Type", "text/plain"]);
    res.end("nothing scripted for this path");
  } catch (e) {
    if (signal.aborted) return; // the client went away, or a reset
    process.stderr.write(`fake service: ${req.method} ${url.pathname}: ${e.stack ?? e}\n`);
    res.destroy();
  }
}

// --- control ----------------------------------------------------------------

function answerJson(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, ["Content-Type", "application/json", "Content-Length", String(Buffer.byteLength(text))]);
  res.end(text);
}

function requireString(body, key) {
  if (typeof body[key] !== "string" || body[key] === "") throw new ScriptError(`"${key}" must be a non-empty string`);
  return body[key];
}

function requirePath(body) {
  const path = requireString(body, "path");
  if (!path.startsWith("/") || path.startsWith("/__control/")) throw new ScriptError(`"path" must start with "/" and not be a control path`);
  return path;
}

function storeSequence(map, key, seq) {
  if (seq.replies.length === 0 && seq.fallback === undefined) map.delete(key);
  else map.set(key, seq);
}

async function control(req, res, url) {
  const route = `${req.method} ${url.pathname}`;
  if (route === "GET /__control/requests") {
    const p = url.searchParams;
    const filter = { method: p.get("method"), path: p.get("path"), kind: p.get("kind") };
    const min = Number(p.get("min_count") ?? 0);
    const timeout = Number(p.get("timeout_ms") ?? 5000);
    if (matching(filter).length < min) {
      // Long poll: answer as soon as enough calls came in, or at the time-out
      // with what there is.
      await new Promise((resolve) => {
        const timer = setTimeout(() => {
          waiters = waiters.filter((w) => w !== waiter);
          resolve();
        }, timeout);
        const waiter = {
          ready: () => matching(filter).length >= min,
          wake: () => {
            clearTimeout(timer);
            resolve();
          },
        };
        waiters.push(waiter);
      });
    }
    answerJson(res, 200, { requests: matching(filter) });
    return;
  }
  if (route === "GET /__control/user_model") {
    answerJson(res, 200, userModel.snapshot());
    return;
  }
  if (req.method !== "POST") {
    answerJson(res, 404, { error: `unknown control request ${route}` });
    return;
  }
  let body;
  try {
    const text = (await readBody(req)).toString("utf8");
    body = text.trim() === "" ? {} : JSON.parse(text);
    if (body === null || typeof body !== "object" || Array.isArray(body)) throw new ScriptError("the body must be a JSON object");
  } catch (e) {
    answerJson(res, 400, { error: `bad control body: ${e.message}` });
    return;
  }
  try {
    switch (url.pathname) {
      case "/__control/reset":
        resetState();
        answerJson(res, 200, { ok: true });
        return;
      case "/__control/script": {
        const name = requireString(body, "method").replace(/^\//, "");
        const method = methods.get(name);
        if (method === undefined) throw new ScriptError(`unknown method ${name}`);
        storeSequence(rpcScripts, name, compileSequence(body, { target: "rpc", method, registry }, "replies"));
        answerJson(res, 200, { ok: true });
        return;
      }
      case "/__control/http": {
        const path = requirePath(body);
        const method = body.method === undefined ? "*" : requireString(body, "method").toUpperCase();
        storeSequence(httpScripts, `${method} ${path}`, compileSequence(body, { target: "http", registry }, "replies"));
        answerJson(res, 200, { ok: true });
        return;
      }
      case "/__control/sse": {
        const path = requirePath(body);
        storeSequence(sseScripts, path, compileSequence(body, { target: "sse", registry }, "streams"));
        answerJson(res, 200, { ok: true });
        return;
      }
      case "/__control/user_model":
        answerJson(res, 200, userModel.control(body));
        return;
      case "/__control/sse/send": {
        const path = requirePath(body);
        const events = compileEvents(body.events ?? [], "events");
        const reached = sendToStreams(path, events, compileThen(body.then, "then"));
        answerJson(res, 200, { streams: reached });
        return;
      }
    }
    answerJson(res, 404, { error: `unknown control request ${route}` });
  } catch (e) {
    if (!(e instanceof ScriptError)) throw e;
    answerJson(res, 400, { error: e.message });
  }
}

// --- server -----------------------------------------------------------------

const server = http.createServer({ requestTimeout: 0, keepAliveTimeout: 30000 }, (req, res) => {
  const url = new URL(req.url ?? "/", `http://${req.headers.host ?? "127.0.0.1"}`);
  if (url.pathname.startsWith("/__control/")) {
    control(req, res, url).catch((e) => {
      process.stderr.write(`fake service: control: ${e.stack ?? e}\n`);
      if (!res.headersSent) answerJson(res, 500, { error: String(e.message ?? e) });
    });
    return;
  }
  serve(req, res, url);
});
listenOnLoopback(server, { name: "fake service", port: args.port, exitOnStdinEof: args["exit-on-stdin-eof"] });
