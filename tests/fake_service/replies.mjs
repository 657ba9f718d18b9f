// Scripted replies: checked and prepared when a test scripts them, so that a
// mistake in a test shows up as a refused script instead of a strange reply.

import { fromJson, toBinary } from "@bufbuild/protobuf";
import { ConnectError } from "@connectrpc/connect";
import { codeFromString } from "@connectrpc/connect/protocol-connect";

// What each kind of endpoint may be scripted with.
const KINDS = {
  rpc: ["message", "error", "body_base64", "http", "redirect", "stall", "drop", "oversized", "raw_response"],
  http: ["body_base64", "http", "redirect", "stall", "drop", "oversized", "raw_response"],
  sse: ["stream", "body_base64", "http", "redirect", "stall", "drop", "oversized", "raw_response"],
};

const COMMON = ["delay_ms", "headers", "echo_request_id"];

function defaultContentType(target, kind) {
  if (target === "rpc") return "application/proto";
  if (target === "sse") return kind === "stream" ? "text/event-stream" : "text/plain; charset=utf-8";
  return "application/octet-stream";
}

export class ScriptError extends Error {}

function fail(text) {
  throw new ScriptError(text);
}

function isObject(v) {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

function checkKeys(obj, allowed, where) {
  for (const k of Object.keys(obj)) {
    if (!allowed.includes(k)) fail(`${where}: unknown key "${k}"`);
  }
}

function count(v, where, { min = 0, max = Number.MAX_SAFE_INTEGER } = {}) {
  if (!Number.isSafeInteger(v) || v < min || v > max) {
    fail(`${where}: expected an integer in ${min}..${max}`);
  }
  return v;
}

export function decodeBase64(text, where) {
  if (typeof text !== "string" || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) {
    fail(`${where}: not base64`);
  }
  return Buffer.from(text, "base64");
}

// Headers as {"name": "value"} or [["name", "value"], ...]; the list form
// can repeat a name, which the object form cannot.
function headerPairs(v, where) {
  if (v === undefined) return [];
  const pairs = Array.isArray(v) ? v : isObject(v) ? Object.entries(v) : fail(`${where}: expected an object or a list of pairs`);
  return pairs.map((p) => {
    if (!Array.isArray(p) || p.length !== 2 || typeof p[0] !== "string" || typeof p[1] !== "string") {
      fail(`${where}: each header is a [name, value] pair of strings`);
    }
    // What Node will write: a token name; a value of tab, visible ASCII and
    // bytes 0x80-0xFF (one byte per character). Anything else needs raw_response.
    if (!/^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/.test(p[0]) || /[^\t\x20-\x7e\x80-\xff]/.test(p[1])) {
      fail(`${where}: invalid header ${JSON.stringify(p[0])} (use raw_response for arbitrary bytes)`);
    }
    return [p[0], p[1]];
  });
}

function status(v, where, fallback) {
  return v === undefined ? fallback : count(v, where, { min: 100, max: 999 });
}

function contentType(v, where, target, kind) {
  if (v === undefined) return defaultContentType(target, kind);
  if (v === null) return null; // no content-type header at all
  if (typeof v !== "string") fail(`${where}: expected a string or null`);
  return v;
}

function bodyOf(spec, where) {
  if (spec.body !== undefined && spec.body_base64 !== undefined) fail(`${where}: give body or body_base64, not both`);
  if (spec.body_base64 !== undefined) return decodeBase64(spec.body_base64, `${where}.body_base64`);
  if (spec.body === undefined) return Buffer.alloc(0);
  if (typeof spec.body !== "string") fail(`${where}.body: expected a string`);
  return Buffer.from(spec.body, "utf8");
}

function partialBody(spec, where, target, kind) {
  const body = bodyOf(spec, where);
  return {
    status: status(spec.status, `${where}.status`, 200),
    contentType: contentType(spec.content_type, `${where}.content_type`, target, kind),
    body,
    sendBytes: spec.send_bytes === undefined ? Math.floor(body.length / 2) : count(spec.send_bytes, `${where}.send_bytes`, { max: body.length }),
    announceLength: spec.announce_length === undefined ? true : !!spec.announce_length,
  };
}

function compileMessage(json, desc, registry, where) {
  try {
    return fromJson(desc, json, { registry });
  } catch (e) {
    fail(`${where}: not a valid ${desc.typeName} in JSON form: ${e.message}`);
  }
}

function compileError(spec, registry, where) {
  if (!isObject(spec)) fail(`${where}: expected an object`);
  checkKeys(spec, ["code", "message", "details"], where);
  const code = typeof spec.code === "string" ? codeFromString(spec.code) : undefined;
  if (code === undefined) fail(`${where}.code: not a Connect code (use an "http" reply for other bodies)`);
  if (spec.message !== undefined && typeof spec.message !== "string") fail(`${where}.message: expected a string`);
  const details = (spec.details ?? []).map((d, i) => {
    const at = `${where}.details[${i}]`;
    if (!isObject(d)) fail(`${at}: expected an object`);
    checkKeys(d, ["type", "value_json", "value", "debug"], at);
    if (typeof d.type !== "string" || d.type === "") fail(`${at}.type: expected a message name`);
    let value;
    if (d.value_json !== undefined && d.value !== undefined) fail(`${at}: give value_json or value, not both`);
    if (d.value !== undefined) {
      value = decodeBase64(d.value, `${at}.value`);
    } else {
      const desc = registry.getMessage(d.type) ?? fail(`${at}.type: unknown message ${d.type}`);
      value = toBinary(desc, compileMessage(d.value_json ?? {}, desc, registry, `${at}.value_json`));
    }
    const detail = { type: d.type, value: new Uint8Array(value) };
    if (d.debug !== undefined) detail.debug = d.debug;
    return detail;
  });
  return { code, message: spec.message ?? "", details };
}

function compileEvent(ev, where) {
  if (!isObject(ev)) fail(`${where}: expected an object`);
  checkKeys(ev, ["id", "event", "data", "retry", "comment", "raw", "delay_ms"], where);
  const delayMs = ev.delay_ms === undefined ? undefined : count(ev.delay_ms, `${where}.delay_ms`);
  if (ev.comment !== undefined || ev.raw !== undefined) {
    if (Object.keys(ev).filter((k) => k !== "delay_ms").length !== 1) fail(`${where}: a comment or raw item stands alone`);
    const text = ev.comment ?? ev.raw;
    if (typeof text !== "string") fail(`${where}: expected a string`);
    if (ev.comment !== undefined && /[\r\n]/.test(text)) fail(`${where}.comment: one line only`);
    return { text: ev.comment !== undefined ? `:${text}\n` : text, delayMs };
  }
  let text = "";
  for (const field of ["id", "event"]) {
    if (ev[field] === undefined) continue;
    const v = typeof ev[field] === "number" ? String(ev[field]) : ev[field];
    if (typeof v !== "string" || /[\r\n]/.test(v)) fail(`${where}.${field}: one line of text`);
    text += `${field}: ${v}\n`;
  }
  if (ev.retry !== undefined) text += `retry: ${count(ev.retry, `${where}.retry`)}\n`;
  if (ev.data !== undefined) {
    // Structured data goes out as compact JSON, which is what the streams carry.
    const data = typeof ev.data === "string" ? ev.data : JSON.stringify(ev.data);
    for (const line of data.split("\n")) text += `data: ${line}\n`;
  }
  return { text: text + "\n", delayMs };
}

export function compileEvents(list, where) {
  if (!Array.isArray(list)) fail(`${where}: expected a list`);
  return list.map((ev, i) => compileEvent(ev, `${where}[${i}]`));
}

export function compileThen(v, where) {
  if (v === undefined) return "open";
  if (!["open", "close", "drop"].includes(v)) fail(`${where}: expected "open", "close" or "drop"`);
  return v;
}

// target: "rpc" (with method), "http" or "sse".
export function compileReply(spec, { target, method, registry }, where) {
  if (!isObject(spec)) fail(`${where}: expected an object`);
  const kinds = Object.keys(spec).filter((k) => !COMMON.includes(k));
  if (kinds.length !== 1) fail(`${where}: expected exactly one of ${KINDS[target].join(", ")}`);
  const kind = kinds[0];
  if (!KINDS[target].includes(kind)) fail(`${where}: "${kind}" is not a reply for this endpoint`);
  const reply = {
    kind,
    delayMs: spec.delay_ms === undefined ? 0 : count(spec.delay_ms, `${where}.delay_ms`),
    headers: headerPairs(spec.headers, `${where}.headers`),
    echo: spec.echo_request_id === undefined ? target !== "http" : !!spec.echo_request_id,
  };
  const body = spec[kind];
  const at = `${where}.${kind}`;
  const needObject = () => isObject(body) || fail(`${at}: expected an object`);
  switch (kind) {
    case "message":
      reply.message = compileMessage(body, method.output, registry, at);
      break;
    case "error":
      reply.error = compileError(body, registry, at);
      break;
    case "body_base64":
      reply.status = 200;
      reply.contentType = defaultContentType(target, kind);
      reply.body = decodeBase64(body, at);
      break;
    case "http":
      needObject();
      checkKeys(body, ["status", "content_type", "body", "body_base64", "range"], at);
      reply.status = status(body.status, `${at}.status`, 200);
      reply.contentType = contentType(body.content_type, `${at}.content_type`, target, kind);
      reply.body = bodyOf(body, at);
      reply.range = !!body.range;
      break;
    case "redirect":
      needObject();
      checkKeys(body, ["status", "location"], at);
      reply.status = status(body.status, `${at}.status`, 302);
      if (typeof body.location !== "string" || /[\r\n]/.test(body.location)) fail(`${at}.location: expected a URL`);
      reply.location = body.location;
      break;
    case "stall":
      needObject();
      checkKeys(body, ["status", "content_type", "body", "body_base64", "send_bytes", "announce_length"], at);
      Object.assign(reply, partialBody(body, at, target, kind));
      break;
    case "drop":
      needObject();
      checkKeys(body, ["status", "content_type", "body", "body_base64", "send_bytes", "announce_length"], at);
      // Without a body the connection goes before any reply; with one, after
      // the head and the first send_bytes of the body.
      reply.beforeHead = body.body === undefined && body.body_base64 === undefined;
      if (!reply.beforeHead) Object.assign(reply, partialBody(body, at, target, kind));
      break;
    case "oversized":
      needObject();
      checkKeys(body, ["bytes", "status", "content_type", "announce_length"], at);
      reply.bytes = count(body.bytes, `${at}.bytes`, { max: 1 << 30 });
      reply.status = status(body.status, `${at}.status`, 200);
      reply.contentType = contentType(body.content_type, `${at}.content_type`, target, kind);
      reply.announceLength = body.announce_length === undefined ? true : !!body.announce_length;
      break;
    case "raw_response":
      reply.bytes = decodeBase64(body, at);
      break;
    case "stream":
      needObject();
      checkKeys(body, ["status", "content_type", "events", "interval_ms", "then"], at);
      reply.status = status(body.status, `${at}.status`, 200);
      reply.contentType = contentType(body.content_type, `${at}.content_type`, target, kind);
      reply.events = compileEvents(body.events ?? [], `${at}.events`);
      reply.intervalMs = body.interval_ms === undefined ? 0 : count(body.interval_ms, `${at}.interval_ms`);
      reply.then = compileThen(body.then, `${at}.then`);
      break;
  }
  return reply;
}

// A list of replies consumed in order; then the default, or else the last
// one, repeats.
export function compileSequence(body, ctx, listKey) {
  const list = body[listKey] === undefined ? [] : Array.isArray(body[listKey]) ? body[listKey] : [body[listKey]];
  const replies = list.map((r, i) => compileReply(r, ctx, `${listKey}[${i}]`));
  const fallback = body.default === undefined ? undefined : compileReply(body.default, ctx, "default");
  return { replies, fallback, next: 0 };
}

export function takeReply(seq) {
  if (!seq) return undefined;
  if (seq.next < seq.replies.length) return seq.replies[seq.next++];
  return seq.fallback ?? seq.replies[seq.replies.length - 1];
}

export function connectErrorOf(reply) {
  const err = new ConnectError(reply.error.message, reply.error.code);
  err.details.push(...reply.error.details);
  return err;
}
