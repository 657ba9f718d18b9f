// A CONNECT proxy for tests. Every tunnel goes to 127.0.0.1 at the port the
// client asked for, whatever host it named, so that a test can reach the
// double under a name that resolves nowhere and prove the tunnel was used.
// Its "200 Connection established" head carries a header of its own, as
// real proxies' heads do.
//
//   node connect_proxy.mjs [--port 0] [--exit-on-stdin-eof]
//
// Prints {"port":N} on stdout once it listens on 127.0.0.1.

import net from "node:net";
import { parseArgs } from "node:util";

import { listenOnLoopback } from "./loopback.mjs";

const { values: args } = parseArgs({
  options: {
    port: { type: "string", default: "0" },
    "exit-on-stdin-eof": { type: "boolean", default: false },
  },
});

const MAX_HEAD = 16 * 1024;

function tunnel(client) {
  let head = Buffer.alloc(0);
  const onData = (chunk) => {
    head = Buffer.concat([head, chunk]);
    const end = head.indexOf("\r\n\r\n");
    if (end < 0) {
      if (head.length > MAX_HEAD) client.destroy();
      return;
    }
    client.off("data", onData);
    client.pause();
    const line = head.subarray(0, head.indexOf("\r\n")).toString("latin1");
    const m = /^CONNECT (\[[^\]]+\]|[^\s:]+):(\d{1,5}) HTTP\/1\.[01]$/.exec(line);
    if (!m || Number(m[2]) > 65535) {
      client.end("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    const early = head.subarray(end + 4);
    const upstream = net.connect(Number(m[2]), "127.0.0.1", () => {
      client.write("HTTP/1.1 200 Connection established\r\nProxy-Agent: sorvane-test-proxy\r\n\r\n");
      if (early.length > 0) upstream.write(early);
      client.pipe(upstream);
      upstream.pipe(client);
      client.resume();
    });
    upstream.on("error", () => {
      if (!client.destroyed) client.end("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    });
    upstream.on("close", () => client.destroy());
    client.on("close", () => upstream.destroy());
  };
  client.on("data", onData);
  client.on("error", () => client.destroy());
}

listenOnLoopback(net.createServer(tunnel), {
  name: "connect proxy",
  port: args.port,
  exitOnStdinEof: args["exit-on-stdin-eof"],
});
