// What every test server here does around its listener: it listens on
// 127.0.0.1 (port 0: a free one), prints {"port":N} on stdout once ready, and
// stops on SIGTERM, SIGINT or, when asked, the end of its stdin, cutting the
// connections still open.

export function listenOnLoopback(server, { name, port, exitOnStdinEof }) {
  const sockets = new Set();
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });

  const shutdown = () => {
    server.close();
    for (const s of sockets) s.destroy();
    process.exit(0);
  };
  process.on("SIGTERM", shutdown);
  process.on("SIGINT", shutdown);
  if (exitOnStdinEof) {
    // The parent holds the other end; when it dies, so do we.
    process.stdin.on("end", shutdown);
    process.stdin.on("error", shutdown);
    process.stdin.resume();
  }

  const number = Number(port);
  if (!Number.isInteger(number) || number < 0 || number > 65535) {
    process.stderr.write(`${name}: bad --port ${port}\n`);
    process.exit(2);
  }
  server.listen(number, "127.0.0.1", () => {
    process.stdout.write(`${JSON.stringify({ port: server.address().port })}\n`);
  });
}
