// A tiny static file server for the page's assets on 127.0.0.1, on a port the system
// picks. `overrides` maps a request path to another file (a test dictionary, say).
"use strict";
const http = require("node:http");
const fs = require("node:fs/promises");
const path = require("node:path");

const ASSETS = path.resolve(__dirname, "../../ui/assets");
const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json; charset=utf-8",
};

function startServer(overrides = {}) {
  const server = http.createServer(async (req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    const file = overrides[urlPath] || path.join(ASSETS, urlPath === "/" ? "index.html" : urlPath);
    const type = TYPES[path.extname(file)];
    if (req.method !== "GET" || !type || (!overrides[urlPath] && !file.startsWith(ASSETS + path.sep))) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await fs.readFile(file);
      res.writeHead(200, { "content-type": type, "cache-control": "no-store" }).end(body);
    } catch (e) {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}

module.exports = { startServer };
