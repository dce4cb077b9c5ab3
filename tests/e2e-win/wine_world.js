// The world of tests/e2e/world.js (stand-in backend, v2ray, the small web
// server) with the Windows x64 programs under Wine in place of the Linux
// ones: the service in debug mode and the desktop program serving its page
// to the browser, talking over the named pipe. Wine keeps their folders in
// its prefix (ProgramData and the user's AppData there), and the Internet
// settings are the real values in Wine's registry.
"use strict";
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { World, start, stop } = require("../e2e/world");

const ROOT = path.resolve(__dirname, "..", "..");
const BUILD = process.env.VELTOVPN_WIN_BUILD || path.join(ROOT, "build", "win-x64");
const WINE_RUN = path.join(ROOT, "tools", "wine-run");
const SERVICE = path.join(BUILD, "src", "service", "veltovpn-service.exe");
const DESKTOP = path.join(BUILD, "src", "desktop", "veltovpn.exe");
const INTERNET = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

function wine(args) {
  return execFileSync(WINE_RUN, args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).replace(/\r/g, "");
}

// A Linux path as the Windows programs see it: the root is drive Z:.
function windowsPath(p) {
  return "Z:" + p.replace(/\//g, "\\");
}

function unixPath(p) {
  return wine(["winepath", "-u", p]).trim();
}

class WineWorld extends World {
  async open() {
    await super.open();
    this.winData = unixPath("C:\\ProgramData\\VeltoVPN");
    this.winProfile = path.join(unixPath(wine(["cmd", "/c", "echo", "%APPDATA%"]).trim()), "VeltoVPN");
    for (const d of [this.winData, this.winProfile]) fs.rmSync(d, { recursive: true, force: true });
    this.savedProxy = this.internetSettings();
    return this;
  }

  wineEnv(extra = {}) {
    return {
      ...process.env, WINEDEBUG: "-all", SSL_CERT_FILE: windowsPath(this.backendCa),
      VELTOVPN_CHECK_URL: `http://127.0.0.1:${this.webPort}/generate_204`, ...extra,
    };
  }

  async startService() {
    this.service = start(WINE_RUN, [SERVICE, "debug"], { env: this.wineEnv({ SSL_CERT_FILE: windowsPath(`${this.dir}/ca.pem`) }) },
      "service");
  }

  desktopEnv(extra = {}) {
    return this.wineEnv({
      VELTOVPN_UI: "browser", VELTOVPN_API_ORIGIN: this.apiOrigin, VELTOVPN_SITE_ORIGIN: "https://127.0.0.1:9",
      VELTOVPN_OPEN_COMMAND: windowsPath(path.join(this.dir, "no-browser.exe")), ...extra,
    });
  }

  async startDesktop(args = [], extra = {}) {
    this.desktop = start(WINE_RUN, [DESKTOP, ...args], { env: this.desktopEnv(extra) }, "desktop");
    const line = await this.desktop.lineSeen(/^page: /, 60000);
    this.pageUrl = line.slice("page: ".length).trim();
    return this.pageUrl;
  }

  // The proxy values in Wine's registry: numbers as numbers, absent ones left out.
  internetSettings() {
    let out;
    try {
      out = wine(["reg", "query", INTERNET]);
    } catch (e) {
      return null;
    }
    const values = {};
    for (const line of out.split("\n")) {
      const m = /^\s+(Proxy\w+)\s+(REG_\w+)\s*(.*)$/.exec(line);
      if (m) values[m[1]] = m[2] === "REG_DWORD" ? Number(m[3]) : m[3];
    }
    return values;
  }

  putInternetSettings(values) {
    for (const name of ["ProxyEnable", "ProxyServer", "ProxyOverride"]) {
      if (values[name] === undefined) {
        try { wine(["reg", "delete", INTERNET, "/v", name, "/f"]); } catch (e) { /* already absent */ }
      } else {
        const type = typeof values[name] === "number" ? "REG_DWORD" : "REG_SZ";
        wine(["reg", "add", INTERNET, "/v", name, "/t", type, "/d", String(values[name]), "/f"]);
      }
    }
  }

  async close() {
    await this.stopDesktop();
    await this.stopService();
    if (this.savedProxy) this.putInternetSettings(this.savedProxy);
    await super.close();
  }
}

module.exports = { WineWorld };
