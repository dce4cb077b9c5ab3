// The whole product on loopback for the browser tests: the stand-in backend,
// Debian's v2ray as the VLESS server, a small web server (the connectivity
// check and a page to fetch), the real service in debug mode and the real
// desktop program in its browser host. Every process gets its own folders,
// socket and ports; nothing listens or connects beyond 127.0.0.1.
"use strict";
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const crypto = require("node:crypto");

const ROOT = path.resolve(__dirname, "..", "..");
const BUILD = process.env.VELTOVPN_BUILD || path.join(ROOT, "build", "native");
const SERVICE = path.join(BUILD, "src", "service", "veltovpn-service");
const DESKTOP = path.join(BUILD, "src", "desktop", "veltovpn");
const BACKEND = path.join(ROOT, "tools", "backend", "backend.py");

function freePorts(n) {
  return execFileSync(path.join(ROOT, "tools", "free-port"), [String(n)], { encoding: "utf8" })
    .trim().split(" ").map(Number);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `probe` until it answers something truthy, for at most `limit` ms.
async function until(probe, limit = 15000, what = "condition") {
  const end = Date.now() + limit;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(100);
  }
}

function waitPort(port, limit = 15000) {
  return until(() => new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1");
    s.once("connect", () => { s.destroy(); resolve(true); });
    s.once("error", () => resolve(false));
  }), limit, "port " + port);
}

// Starts a child and collects its output; `lineSeen` resolves with the first
// line matching the pattern.
function start(command, args, options, name) {
  const child = spawn(command, args, { ...options, stdio: ["ignore", "pipe", "pipe"] });
  child.output = "";
  const collect = (chunk) => { child.output += chunk.toString(); };
  child.stdout.on("data", collect);
  child.stderr.on("data", collect);
  child.exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  child.lineSeen = (pattern, limit = 20000) => until(() => {
    const line = child.output.split("\n").find((l) => pattern.test(l));
    return line || (child.exitCode !== null || child.signalCode !== null ? Promise.reject(
      new Error(`${name} ended before printing ${pattern}:\n${child.output}`)) : null);
  }, limit, `${name} to print ${pattern}`);
  return child;
}

async function stop(child, signal = "SIGTERM") {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill(signal);
  const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
  await child.exited;
  clearTimeout(timer);
}

function makeVlessPki(dir) {
  const run = (...args) => execFileSync("openssl", args, { stdio: "ignore" });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"];
  run("req", "-x509", ...ec, "-days", "2", "-subj", "/CN=Velto e2e CA", "-keyout", `${dir}/ca.key`,
    "-out", `${dir}/ca.pem`, "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign");
  run("req", "-new", ...ec, "-subj", "/CN=vless.test", "-keyout", `${dir}/server.key`, "-out", `${dir}/server.csr`);
  fs.writeFileSync(`${dir}/san.ext`, "subjectAltName=DNS:vless.test,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
  run("x509", "-req", "-in", `${dir}/server.csr`, "-CA", `${dir}/ca.pem`, "-CAkey", `${dir}/ca.key`,
    "-CAcreateserial", "-days", "2", "-extfile", `${dir}/san.ext`, "-out", `${dir}/server.pem`);
}

class World {
  async open() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), "veltovpn-e2e."));
    this.uuid = crypto.randomUUID();
    [this.vlessPort, this.webPort] = freePorts(2);
    makeVlessPki(this.dir);

    fs.writeFileSync(`${this.dir}/v2ray.json`, JSON.stringify({
      log: { loglevel: "warning" },
      inbounds: [{ listen: "127.0.0.1", port: this.vlessPort, protocol: "vless",
        settings: { clients: [{ id: this.uuid }], decryption: "none" },
        streamSettings: { network: "ws", wsSettings: { path: "/vless" }, security: "tls",
          tlsSettings: { alpn: ["http/1.1"], certificates: [{ certificateFile: `${this.dir}/server.pem`,
            keyFile: `${this.dir}/server.key` }] } } }],
      outbounds: [{ protocol: "freedom" }],
    }));
    this.v2ray = start("v2ray", ["-config", `${this.dir}/v2ray.json`], {}, "v2ray");

    this.web = http.createServer((req, res) => {
      if (req.url.endsWith("/generate_204")) { res.writeHead(204); res.end(); return; }
      res.writeHead(200, { "Content-Type": "text/plain; charset=utf-8" });
      res.end("через туннель");
    });
    await new Promise((resolve) => this.web.listen(this.webPort, "127.0.0.1", resolve));

    this.backend = start("python3", [BACKEND, "--port", "0", "--vless-port", String(this.vlessPort),
      "--uuid", this.uuid, "--transports", "ws", "--polls", "2", "--site-origin", "https://127.0.0.1:9"],
    {}, "backend");
    const origin = await this.backend.lineSeen(/VELTOVPN_API_ORIGIN=/);
    this.apiOrigin = origin.split("=")[1].trim();
    this.backendCa = (await this.backend.lineSeen(/SSL_CERT_FILE=/)).split("=")[1].trim();
    await waitPort(this.vlessPort);

    this.programData = path.join(this.dir, "programdata");
    this.socket = path.join(this.dir, "run", "veltovpn.sock");
    this.home = path.join(this.dir, "home");
    for (const d of [this.programData, this.home]) fs.mkdirSync(d, { recursive: true });
    this.opened = path.join(this.dir, "opened.txt");
    fs.writeFileSync(path.join(this.dir, "open.sh"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.opened}'\n`, { mode: 0o755 });
    return this;
  }

  async startService() {
    this.service = start(SERVICE, ["debug"], { env: {
      PATH: process.env.PATH, ProgramData: this.programData, VELTOVPN_SOCKET: this.socket,
      SSL_CERT_FILE: `${this.dir}/ca.pem`, VELTOVPN_CHECK_URL: `http://127.0.0.1:${this.webPort}/generate_204`,
    } }, "service");
    await until(() => fs.existsSync(this.socket), 15000, "the service's socket");
  }

  async stopService() {
    await stop(this.service);
    this.service = null;
  }

  desktopEnv(extra = {}) {
    return {
      PATH: process.env.PATH, HOME: this.home, APPDATA: path.join(this.home, "appdata"),
      ProgramData: this.programData, VELTOVPN_UI: "browser", VELTOVPN_SOCKET: this.socket,
      VELTOVPN_API_ORIGIN: this.apiOrigin, VELTOVPN_SITE_ORIGIN: "https://127.0.0.1:9",
      SSL_CERT_FILE: this.backendCa, XDG_RUNTIME_DIR: path.join(this.dir, "xdg-run"),
      XDG_CONFIG_HOME: path.join(this.home, "config"), XDG_DATA_HOME: path.join(this.home, "data"),
      VELTOVPN_OPEN_COMMAND: path.join(this.dir, "open.sh"), LANG: "ru_RU.UTF-8", ...extra,
    };
  }

  // Starts the desktop program and answers its page address.
  async startDesktop(args = [], extra = {}) {
    fs.mkdirSync(path.join(this.dir, "xdg-run"), { recursive: true, mode: 0o700 });
    this.desktop = start(DESKTOP, args, { env: this.desktopEnv(extra) }, "desktop");
    const line = await this.desktop.lineSeen(/^page: /);
    this.pageUrl = line.slice("page: ".length).trim();
    return this.pageUrl;
  }

  // A second copy of the program, which should wake the first and leave.
  async secondCopy(args) {
    const child = start(DESKTOP, args, { env: this.desktopEnv() }, "second copy");
    return child.exited;
  }

  async stopDesktop(signal = "SIGTERM") {
    await stop(this.desktop, signal);
    this.desktop = null;
  }

  // The file-backed stand-in of the Internet settings.
  internetSettings() {
    try {
      return JSON.parse(fs.readFileSync(path.join(this.home, "appdata", "VeltoVPN", "internet-settings.json"), "utf8"));
    } catch (e) {
      return null;
    }
  }

  async backendRequests() {
    const res = await fetchJson(this.apiOrigin + "/__requests", this.backendCa);
    return res;
  }

  // Asks the service one control command over its socket.
  ask(command) {
    return new Promise((resolve, reject) => {
      const s = net.connect(this.socket);
      let data = "";
      s.on("data", (c) => { data += c; if (data.includes("\n")) { s.destroy(); resolve(JSON.parse(data)); } });
      s.on("error", reject);
      s.write(JSON.stringify(command) + "\n");
    });
  }

  async close() {
    await this.stopDesktop();
    await this.stopService();
    await stop(this.backend);
    await stop(this.v2ray);
    await new Promise((resolve) => this.web.close(resolve));
    if (!process.env.E2E_KEEP) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

function fetchJson(url, caFile) {
  const https = require("node:https");
  return new Promise((resolve, reject) => {
    https.get(url, { ca: fs.readFileSync(caFile) }, (res) => {
      let body = "";
      res.on("data", (c) => { body += c; });
      res.on("end", () => { try { resolve(JSON.parse(body)); } catch (e) { reject(e); } });
    }).on("error", reject);
  });
}

// Fetches a page through an HTTP proxy (absolute-form request).
function viaProxy(proxyAddr, url) {
  const [host, port] = proxyAddr.split(":");
  return new Promise((resolve, reject) => {
    const req = http.request({ host, port: Number(port), method: "GET", path: url, headers: { Host: new URL(url).host } },
      (res) => { let body = ""; res.on("data", (c) => { body += c; }); res.on("end", () => resolve(body)); });
    req.on("error", reject);
    req.end();
  });
}

module.exports = { World, until, sleep, viaProxy, start, stop };
