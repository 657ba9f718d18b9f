// Writes sample encodings of every message of package sorvane.v1, made by an
// independent codec (protobuf-es over the descriptor set that protoc writes),
// for the conformance test to decode and re-encode with ours. One JSON object
// a line, in a stable order:
//
//   {"type":"sorvane.v1.LoginRequest","sample":"full","hex":"12..."}
//
//   node make_samples.mjs --descriptor-set <file> --modules <dir holding node_modules> --out <file>
//
// Samples per message:
//   full            every field set to a value other than its default
//   full+oneofN     the same with member N of each oneof set instead of the first
//   zero            every field with presence set, holding its default; repeated
//                   fields holding default elements
//   zero+oneofN     likewise for member N
//   empty           nothing set
// A sample whose bytes equal an earlier one of the same message is left out.

import { writeFileSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";

const { values: args } = parseArgs({
  options: {
    "descriptor-set": { type: "string" },
    modules: { type: "string" },
    out: { type: "string" },
  },
});
if (!args["descriptor-set"] || !args.modules || !args.out) {
  process.stderr.write("make_samples: --descriptor-set, --modules and --out are required\n");
  process.exit(2);
}

// The package comes from the service double's node_modules; resolving from
// there keeps one lock file for the whole tree.
const require = createRequire(join(resolve(args.modules), "package.json"));
let protobuf, protobufReflect, protobufWkt;
try {
  protobuf = require("@bufbuild/protobuf");
  protobufReflect = require("@bufbuild/protobuf/reflect");
  protobufWkt = require("@bufbuild/protobuf/wkt");
} catch (e) {
  process.stderr.write(`make_samples: @bufbuild/protobuf not found under ${args.modules} (run npm ci there): ${e.message}\n`);
  process.exit(1);
}
const { ScalarType, create, createFileRegistry, fromBinary, toBinary } = protobuf;
const { reflect } = protobufReflect;
const { FileDescriptorSetSchema } = protobufWkt;

const registry = createFileRegistry(fromBinary(FileDescriptorSetSchema, readFileSync(args["descriptor-set"])));

const MAX_DEPTH = 2; // nested messages below the sample's own type
const TEXT = "\u00e9\u4e13\u6ce8\u{1F600}"; // two-, three- and four-byte UTF-8

const EXPLICIT = 1; // FeatureSet.FieldPresence

function scalarValue(type, n, mode) {
  if (mode === "zero") {
    switch (type) {
      case ScalarType.STRING: return "";
      case ScalarType.BYTES: return new Uint8Array(0);
      case ScalarType.BOOL: return false;
      case ScalarType.INT64: case ScalarType.UINT64: case ScalarType.SINT64:
      case ScalarType.FIXED64: case ScalarType.SFIXED64: return 0n;
      default: return 0;
    }
  }
  const odd = n % 2 === 1;
  switch (type) {
    case ScalarType.STRING: return `${TEXT} ${n}`;
    case ScalarType.BYTES: return new Uint8Array([0x00, 0xff, 0x80, n & 0xff, 0xc3]); // not UTF-8
    case ScalarType.BOOL: return true;
    case ScalarType.INT32: return odd ? -(n * 1001) : 2147483647 - n;
    case ScalarType.SINT32: return odd ? -2147483648 + n : n * 3;
    case ScalarType.SFIXED32: return -(n * 7);
    case ScalarType.UINT32: return 4294967295 - n;
    case ScalarType.FIXED32: return 0xdeadbeef - n;
    case ScalarType.INT64: return odd ? -(2n ** 62n) - BigInt(n) : 2n ** 53n + BigInt(n);
    case ScalarType.SINT64: return odd ? -(2n ** 63n) + BigInt(n) : BigInt(n) * 5n;
    case ScalarType.SFIXED64: return -(2n ** 40n) * BigInt(n);
    case ScalarType.UINT64: case ScalarType.FIXED64: return 2n ** 64n - 1n - BigInt(n);
    case ScalarType.FLOAT: return -(n + 0.25);
    case ScalarType.DOUBLE: return n + 0.1;
  }
  throw new Error(`scalar type ${type} has no sample value`);
}

// A named value for even field numbers, a number the enum does not name for odd ones.
function enumValue(desc, n, mode) {
  if (mode === "zero") return 0;
  const named = desc.values.map((v) => v.number).filter((v) => v !== 0);
  if (n % 2 === 0 && named.length > 0) return named[named.length - 1];
  return 1000 + n;
}

function messageValue(desc, n, mode, depth, oneofMember) {
  if (desc.typeName === "google.protobuf.Timestamp") {
    const m = create(desc);
    if (mode === "full") {
      m.seconds = 1700000000n + BigInt(n);
      m.nanos = 123456789;
    }
    return m;
  }
  return fill(desc, mode, depth, oneofMember);
}

function listValues(field, mode, depth, oneofMember) {
  const n = field.number;
  switch (field.listKind) {
    case "scalar":
      if (mode === "zero") return [scalarValue(field.scalar, n, "zero"), scalarValue(field.scalar, n, "zero")];
      return [scalarValue(field.scalar, n, "full"), scalarValue(field.scalar, n, "zero"), scalarValue(field.scalar, n + 1, "full")];
    case "enum":
      if (mode === "zero") return [0, 0];
      return [enumValue(field.enum, n + 1, "full"), enumValue(field.enum, n, "full"), -1];
    case "message": {
      const at = depth + 1;
      if (mode === "zero") return [create(field.message), create(field.message)];
      return [
        messageValue(field.message, n, "full", at, oneofMember),
        create(field.message),
        messageValue(field.message, n + 1, "zero", at, oneofMember),
      ];
    }
  }
  throw new Error(`list kind ${field.listKind} of ${field} has no sample`);
}

// `oneofMember` picks which member of every oneof is set; a oneof with fewer
// members wraps around.
function fill(desc, mode, depth, oneofMember) {
  const msg = create(desc);
  if (depth > MAX_DEPTH) return msg;
  const r = reflect(desc, msg);
  for (const field of desc.fields) {
    if (field.oneof && field.oneof.fields[oneofMember % field.oneof.fields.length] !== field) continue;
    const presence = field.oneof !== undefined || field.presence === EXPLICIT;
    switch (field.fieldKind) {
      case "scalar":
        if (mode === "full" || presence) r.set(field, scalarValue(field.scalar, field.number, mode));
        break;
      case "enum":
        if (mode === "full" || presence) r.set(field, enumValue(field.enum, field.number, mode));
        break;
      case "message":
        if (depth < MAX_DEPTH || mode === "zero") {
          const sub = messageValue(field.message, field.number, mode, depth + 1, oneofMember);
          r.set(field, reflect(field.message, sub));
        }
        break;
      case "list": {
        if (field.listKind === "message" && depth >= MAX_DEPTH) break;
        const list = r.get(field);
        for (const v of listValues(field, mode, depth, oneofMember)) {
          list.add(field.listKind === "message" ? reflect(field.message, v) : v);
        }
        break;
      }
      default:
        // The service's messages have no maps; a new kind of field needs samples first.
        throw new Error(`${field} of kind ${field.fieldKind} has no sample`);
    }
  }
  return msg;
}

// Every message type of the package, nested ones included, by name.
const types = [];
for (const type of registry) {
  if (type.kind === "message" && type.typeName.startsWith("sorvane.v1.")) types.push(type);
}
types.sort((a, b) => (a.typeName < b.typeName ? -1 : a.typeName > b.typeName ? 1 : 0));

const hex = (bytes) => Buffer.from(bytes).toString("hex");
const lines = [];
let samples = 0;
for (const desc of types) {
  const members = Math.max(1, ...desc.oneofs.map((o) => o.fields.length));
  const seen = new Set(); // a message without fields of some kind makes the same bytes twice
  const emit = (sample, msg) => {
    const bytes = hex(toBinary(desc, msg));
    if (seen.has(bytes)) return;
    seen.add(bytes);
    lines.push(JSON.stringify({ type: desc.typeName, sample, hex: bytes }));
    samples++;
  };
  for (const mode of ["full", "zero"]) {
    for (let k = 0; k < members; k++) {
      emit(k === 0 ? mode : `${mode}+oneof${k}`, fill(desc, mode, 0, k));
    }
  }
  emit("empty", create(desc));
}
writeFileSync(args.out, lines.join("\n") + "\n");
process.stdout.write(`make_samples: ${samples} samples of ${types.length} messages\n`);
