// The live view of `vesk serve --http` in a real browser: Debian's Chromium,
// headless, driven by playwright-core, against the simulator and vesk serve
// of the Windows build under Wine. Shared by the browser test, the demo's
// screenshot and the benchmark:
//
//   node http_page.mjs test  BIN_DIR WINEPREFIX WINE_RUN SOURCE_DIR
//   node http_page.mjs shot  BIN_DIR WINEPREFIX WINE_RUN SOURCE_DIR PNG
//   node http_page.mjs bench BIN_DIR WINEPREFIX WINE_RUN SOURCE_DIR ROUNDS
//
// Chromium is the one on PATH unless VESK_CHROMIUM names another. Every
// wait is bounded (BUDGET_MS) only so that a broken run ends.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";

const [mode, bin, prefix, wineRun, source, extra] = process.argv.slice(2);
if (!["test", "shot", "bench"].includes(mode) || !source) {
  console.error("usage: node http_page.mjs test|shot|bench BIN_DIR WINEPREFIX WINE_RUN SOURCE_DIR [PNG|ROUNDS]");
  process.exit(2);
}
const require = createRequire(path.join(source, "web", "package.json"));
const { chromium } = require("playwright-core");

const BUDGET_MS = 60000;
const work = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-http-page-"));
const winPath = (p) => "Z:" + p.replaceAll("/", "\\");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const env = { ...process.env, WINEPREFIX: prefix, VESK_TESTBED_INSTANCE: process.env.VESK_TESTBED_INSTANCE || "http-page" };

let passed = 0;
let failed = 0;
const started = Date.now();
function check(what, ok, detail = "") {
  if (process.env.VESK_HTTP_PAGE_VERBOSE) console.log(`${((Date.now() - started) / 1000).toFixed(1)} s: ${what}: ${ok}`);
  if (ok) {
    passed++;
  } else {
    failed++;
    console.error(`FAILED: ${what}${detail ? ": " + detail : ""}`);
  }
  return ok;
}

// A Windows program of the build under Wine, its output kept.
class Program {
  constructor(exe, args) {
    this.out = "";
    this.proc = spawn("bash", [wineRun, prefix, path.join(bin, exe), ...args], { cwd: bin, env, stdio: ["pipe", "pipe", "pipe"] });
    this.proc.stdout.on("data", (d) => (this.out += d));
    this.proc.stderr.on("data", (d) => (this.out += d));
    this.ended = new Promise((r) => this.proc.on("exit", r));
  }
  async waitFor(part, from = 0) {
    const until = Date.now() + BUDGET_MS;
    while (Date.now() < until) {
      if (this.out.indexOf(part, from) >= 0) return true;
      if (this.proc.exitCode !== null) break;
      await sleep(20);
    }
    throw new Error(`no "${part}" from the program:\n${this.out}`);
  }
  send(line) {
    this.proc.stdin.write(line + "\n");
  }
  async stop(quitLine) {
    if (quitLine) this.send(quitLine);
    this.proc.stdin.end();
    const timer = setTimeout(() => this.proc.kill(), 30000);
    await this.ended;
    clearTimeout(timer);
  }
}

let marks = 0;
class Simulator extends Program {
  constructor(tags = path.join(source, "examples", "plant.csv")) {
    super("ostrel-sim.exe", ["--tags", winPath(tags), "--log", winPath(path.join(work, "events.log")), "--exit-on-eof"]);
  }
  // Runs a console command and waits until the simulator has done it.
  async command(line) {
    const from = this.out.length;
    const mark = `mark${++marks}`;
    this.send(line);
    this.send(`echo ${mark}`);
    await this.waitFor(mark, from);
  }
  events() {
    try {
      return fs.readFileSync(path.join(work, "events.log"), "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
    } catch {
      return [];
    }
  }
}

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

class Serve extends Program {
  constructor(httpPort, writes, tags = "") {
    const tokenFile = path.join(work, `token-${httpPort}`);
    const args = ["serve", "--port", "0", "--http", String(httpPort), "--token-file", winPath(tokenFile), "--exit-on-eof"];
    if (writes) args.push("--allow-write", "Pump1", "Pump1.*");
    if (tags) args.push("--tags", winPath(tags));
    super("vesk.exe", args);
    this.httpPort = httpPort;
    this.tokenFile = tokenFile;
  }
  async ready() {
    await this.waitFor("page on");
    this.port = Number(/listening on 127\.0\.0\.1:(\d+)/.exec(this.out)[1]);
    this.token = fs.readFileSync(this.tokenFile, "ascii").trim();
    this.url = `http://127.0.0.1:${this.httpPort}/`;
  }
}

// One request as curl would send it: any Host, any headers.
function request(port, { method = "GET", path: p = "/", headers = {}, body = "" }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port, method, path: p, headers: { ...headers, "Content-Length": Buffer.byteLength(body) }, agent: false }, (res) => {
      let text = "";
      res.on("data", (d) => (text += d));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

function findChromium() {
  if (process.env.VESK_CHROMIUM) return process.env.VESK_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const p = path.join(dir, name);
      if (fs.existsSync(p)) return p;
    }
  }
  throw new Error("no chromium on PATH (apt-get install chromium, or set VESK_CHROMIUM)");
}

async function launch() {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    // Chromium's own background traffic would only be refused on a closed
    // network; the page needs none of it.
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

// A page logged in to `serve`, showing `points`.
async function openPage(browser, serve, points) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 720 } });
  const page = await context.newPage();
  page.consoleErrors = [];
  // Errors of the page's own code, and anything the page's policy blocked.
  page.on("console", (m) => m.type() === "error" && /Content.Security.Policy|Refused to/i.test(m.text()) && page.consoleErrors.push(m.text()));
  page.on("pageerror", (e) => page.consoleErrors.push(String(e)));
  await page.goto(serve.url + "#" + points.join(","));
  await page.locator("#token").fill(serve.token);
  await page.locator("#login button").click();
  await page.locator("#view").waitFor({ state: "visible", timeout: BUDGET_MS });
  return page;
}

const valueCell = (page, name) => page.locator(`tr[data-point="${name}"] td.value`);

async function waitText(locator, text, timeout = BUDGET_MS) {
  try {
    await locator.filter({ hasText: text }).waitFor({ timeout });
    return true;
  } catch {
    return false;
  }
}

// The refusals a program of another user or site meets, and the reading one
// with the token gets.
async function checkDoor(serve) {
  const port = serve.httpPort;
  const bearer = { Authorization: `Bearer ${serve.token}` };
  const cases = [
    ["no token", { path: "/api/points?names=Pump1" }, 401],
    ["a wrong token", { path: "/api/points?names=Pump1", headers: { Authorization: "Bearer " + "0".repeat(64) } }, 401],
    ["a foreign Host", { path: "/api/points?names=Pump1", headers: { ...bearer, Host: `plant.example:${port}` } }, 403],
    ["a foreign Host for the page", { path: "/", headers: { Host: `rebind.example:${port}` } }, 403],
    ["a wrong token at login", { method: "POST", path: "/login", body: "nope" }, 401],
    ["an unknown path", { path: "/etc/passwd", headers: bearer }, 404],
  ];
  for (const [what, req, status] of cases) {
    const r = await request(port, req);
    check(`${what} is refused with ${status}`, r.status === status, `${r.status} ${r.text}`);
  }
  const r = await request(port, { path: "/api/points?names=Pump1", headers: bearer });
  const answer = JSON.parse(r.text);
  check("the bearer token reads Pump1", r.status === 200 && answer.values[0].point === "Pump1" && typeof answer.values[0].value === "number", r.text);
  const page = await request(port, { path: "/" });
  check("the page forbids everything but itself", /default-src 'none'/.test(page.headers["content-security-policy"] || ""), JSON.stringify(page.headers));
  check("the token is in no line vesk serve printed", !serve.out.includes(serve.token));
}

async function runTest() {
  const sim = new Simulator();
  await sim.waitFor("ready:");
  const browser = await launch();
  try {
    // ---- with --allow-write
    let serve = new Serve(await freePort(), true);
    await serve.ready();
    await checkDoor(serve);
    const page = await openPage(browser, serve, ["Pump1", "Tank1Level"]);
    check("the page shows Pump1's value", await waitText(valueCell(page, "Pump1"), "12.5"), await valueCell(page, "Pump1").textContent());
    const quality = await page.locator('tr[data-point="Pump1"] td.quality').textContent();
    check("the quality is decoded with its code", quality === "good (0x00C0)", quality);

    // Rows are kept, not drawn anew: a mark on each element must survive.
    await page.locator("#points tbody tr").evaluateAll((trs) => trs.forEach((tr) => (tr.kept = true)));
    const before = Date.now();
    await sim.command("set Pump1 33.25");
    const shown = await waitText(valueCell(page, "Pump1"), "33.25", 1000);
    check("a set on the console is in the table within a second", shown, `${Date.now() - before} ms`);
    check("the changed cell is marked", await valueCell(page, "Pump1").evaluate((c) => c.classList.contains("changed")));
    check("a change redraws no row", await page.locator("#points tbody tr").evaluateAll((trs) => trs.length === 2 && trs.every((tr) => tr.kept)));

    const box = page.locator('tr[data-point="Pump1"] .write-box');
    await box.locator("input").fill("41.5");
    await box.locator("button", { hasText: "Write" }).click();
    check("a write asks first", (await box.locator(".question").textContent()) === "Write 41.5 to Pump1?" && (await box.locator(".question").isVisible()));
    await box.locator("button.confirm").click();
    check("the write's processed result shows", await waitText(box.locator(".write-result"), "processed"), await box.locator(".write-result").textContent());
    await sim.command("echo settled");
    const writesOf = () => sim.events().filter((e) => e.tag === "Pump1" && e.value === 41.5);
    check("the write reached the simulator exactly once", writesOf().length === 1, JSON.stringify(writesOf()));

    await sim.command("down");
    check("down shows the banner", await waitText(page.locator("#banner"), "Runtime down"));
    await sim.command("up");
    let cleared = false;
    try {
      await page.locator("#banner").waitFor({ state: "hidden", timeout: BUDGET_MS });
      cleared = true;
    } catch {}
    check("up clears the banner", cleared, await page.locator("#banner").textContent());
    check("the page ran without errors (CSP included)", page.consoleErrors.length === 0, page.consoleErrors.join("; "));
    await page.context().close();
    await serve.stop();

    // ---- without --allow-write, with the plant's tags to pick from
    serve = new Serve(await freePort(), false, path.join(source, "examples", "plant.csv"));
    await serve.ready();
    const readOnly = await openPage(browser, serve, ["Pump1"]);
    check("a second server shows the written value", await waitText(valueCell(readOnly, "Pump1"), "41.5"));
    check("no write box without --allow-write", !(await readOnly.locator('tr[data-point="Pump1"] .write-box').isVisible()));
    const count = sim.events().length;
    const refused = await readOnly.evaluate(async () => {
      const r = await fetch("/api/write", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ point: "Pump1", value: 7 }) });
      return { status: r.status, answer: await r.json() };
    });
    check("a write from the page is refused without --allow-write", refused.status === 403 && refused.answer.error.code === "writes-off", JSON.stringify(refused));
    await sim.command("echo settled");
    check("the refused write reached nothing", sim.events().length === count);

    const offered = await readOnly.locator("#tag-list option").evaluateAll((os) => os.map((o) => o.value));
    check("the tags file's names are offered", offered.includes("Pump1") && offered.includes("Operator") && !offered.includes("name"), offered.join(","));
    await readOnly.locator("#add-tags").click();
    check("all the tags go into the table", await waitText(valueCell(readOnly, "Operator"), "Smith, J."));
    await readOnly.locator("#filter").fill("tank");
    const filtered = await readOnly.locator("#points tbody tr:visible").evaluateAll((trs) => trs.map((tr) => tr.dataset.point));
    check("the filter shows the matching points only", filtered.join(",") === "Tank1Level", filtered.join(","));
    await readOnly.context().close();
    await serve.stop();
  } finally {
    await browser.close();
    await sim.stop("quit");
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0 && passed > 0;
}

async function runShot(png) {
  const sim = new Simulator();
  await sim.waitFor("ready:");
  const browser = await launch();
  try {
    const serve = new Serve(await freePort(), true);
    await serve.ready();
    const names = ["Pump1", "Pump2", "Tank1Level", "Motor1Run", "Status", "Pump1.HiLimit"];
    const page = await openPage(browser, serve, names);
    await waitText(valueCell(page, "Pump1"), "12.5");
    await page.locator('tr[data-point="Pump1"] input[type=checkbox]').check();
    await page.locator('tr[data-point="Tank1Level"] input[type=checkbox]').check();
    for (let i = 0; i < 12; i++) {
      await sim.command(`set Pump1 ${(12.5 + 4 * Math.sin(i / 2)).toFixed(2)}`);
      await sim.command(`set Tank1Level ${(60 + 8 * Math.cos(i / 3)).toFixed(1)}`);
      await sleep(400);
    }
    await page.locator('tr[data-point="Pump1"] .write-box input').fill("14");
    await page.screenshot({ path: png, fullPage: true });
    await serve.stop();
  } finally {
    await browser.close();
    await sim.stop("quit");
  }
  console.log(`screenshot in ${png}`);
  return true;
}

// The machine's clock in milliseconds, finer than Date.now(); the page
// reads the same clock.
const clock = () => performance.timeOrigin + performance.now();

// A JSON-lines subscriber on the serve port, logged in and subscribed; it
// notes the time each line arrived.
async function subscriber(serve, names) {
  const socket = net.connect(serve.port, "127.0.0.1");
  socket.setNoDelay(true);
  let buffer = "";
  const lines = [];
  let wake = null;
  socket.on("data", (d) => {
    const at = clock();
    buffer += d;
    let i;
    while ((i = buffer.indexOf("\n")) >= 0) {
      lines.push({ line: JSON.parse(buffer.slice(0, i)), at });
      buffer = buffer.slice(i + 1);
    }
    if (wake) wake();
  });
  // Waits until `count` lines have arrived since `from`.
  const until = async (count, from) => {
    const limit = Date.now() + BUDGET_MS;
    while (lines.length - from < count) {
      if (Date.now() > limit) throw new Error("the JSON-lines subscriber got too few lines");
      await new Promise((r) => {
        wake = r;
        setTimeout(r, 100);
      });
    }
    return lines.slice(from, from + count);
  };
  await new Promise((r) => socket.once("connect", r));
  socket.write(JSON.stringify({ op: "auth", token: serve.token }) + "\n");
  await until(1, 0);
  socket.write(JSON.stringify({ op: "subscribe", points: names }) + "\n");
  await until(2, 0);
  return { socket, lines, until };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => x.toFixed(2);

// The page notes, on the machine's clock, when each value cell changed.
async function observeCells(page) {
  await page.locator("#points tbody").evaluate((body) => {
    window.changedAt = new Map();
    new MutationObserver((records) => {
      const at = performance.timeOrigin + performance.now();
      for (const r of records) {
        const td = r.target.nodeType === 1 ? r.target : r.target.parentNode;
        if (td.classList.contains("value") && !window.changedAt.has(td.parentNode.dataset.point)) {
          window.changedAt.set(td.parentNode.dataset.point, at);
        }
      }
    }).observe(body, { childList: true, characterData: true, subtree: true });
  });
}

async function runBench(rounds) {
  // The example plant's Pump2, and a thousand real points for the burst.
  const bulk = Array.from({ length: 1000 }, (_, i) => `Bulk${String(i + 1).padStart(4, "0")}`);
  const plant = path.join(work, "bench-plant.csv");
  fs.writeFileSync(plant, "name,type,value,quality\nPump2,real,0,192\n" + bulk.map((n) => `${n},real,0,192`).join("\n") + "\n");
  const sim = new Simulator(plant);
  await sim.waitFor("ready:");
  const browser = await launch();
  const pageMs = [];
  const linesMs = [];
  let burst = null;
  try {
    const serve = new Serve(await freePort(), false);
    await serve.ready();
    let page = await openPage(browser, serve, ["Pump2"]);
    await waitText(valueCell(page, "Pump2"), "0");
    await observeCells(page);
    let sub = await subscriber(serve, ["Pump2"]);
    for (let i = 0; i < rounds; i++) {
      await page.evaluate(() => window.changedAt.clear());
      const from = sub.lines.length;
      const sent = clock();
      sim.send(`set Pump2 ${100 + i}.5`);
      const [{ at }] = await sub.until(1, from);
      await page.waitForFunction(() => window.changedAt.size > 0, null, { timeout: BUDGET_MS });
      linesMs.push(at - sent);
      pageMs.push((await page.evaluate(() => window.changedAt.get("Pump2"))) - sent);
      await sleep(100);
    }
    sub.socket.destroy();
    await page.context().close();

    // A thousand points in the table, each changed once at the same moment.
    const opened = clock();
    page = await openPage(browser, serve, bulk);
    await waitText(valueCell(page, bulk[bulk.length - 1]), "0");
    const shownMs = clock() - opened;
    await observeCells(page);
    sub = await subscriber(serve, bulk);
    await page.locator("#points tbody tr").evaluateAll((trs) => trs.forEach((tr) => (tr.kept = true)));
    const from = sub.lines.length;
    const sent = clock();
    sim.send(bulk.map((n, i) => `set ${n} ${i + 1}.5`).join("\n"));
    const got = await sub.until(bulk.length, from);
    await page.waitForFunction((n) => window.changedAt.size >= n, bulk.length, { timeout: BUDGET_MS, polling: 50 });
    const pageLast = await page.evaluate(() => Math.max(...window.changedAt.values()));
    const kept = await page.locator("#points tbody tr").evaluateAll((trs) => trs.filter((tr) => tr.kept).length);
    burst = { shownMs, pageMs: pageLast - sent, linesMs: got[got.length - 1].at - sent, kept };
    sub.socket.destroy();
    await serve.stop();
  } finally {
    await browser.close();
    await sim.stop("quit");
  }
  const p = median(pageMs);
  const l = median(linesMs);
  console.log(`one change, ${rounds} times: simulator set -> ...`);
  console.log(`  changed cell in the page:    median ${ms(p)} ms (min ${ms(Math.min(...pageMs))}, max ${ms(Math.max(...pageMs))})`);
  console.log(`  JSON-lines subscriber:       median ${ms(l)} ms (min ${ms(Math.min(...linesMs))}, max ${ms(Math.max(...linesMs))})`);
  console.log(`  page / JSON lines: ${(p / l).toFixed(2)}`);
  console.log(`1,000 points: the page logged in and showing them all in ${ms(burst.shownMs)} ms`);
  console.log(`  all 1,000 changed at once -> last changed cell in the page: ${ms(burst.pageMs)} ms`);
  console.log(`  all 1,000 changed at once -> last line to the JSON-lines subscriber: ${ms(burst.linesMs)} ms`);
  console.log(`  page / JSON lines: ${(burst.pageMs / burst.linesMs).toFixed(2)}; rows kept through it: ${burst.kept} of 1000`);
  return true;
}

let ok = false;
try {
  if (mode === "test") ok = await runTest();
  else if (mode === "shot") ok = await runShot(path.resolve(extra));
  else ok = await runBench(Number(extra) || 20);
} catch (e) {
  console.error(e.stack || String(e));
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(ok ? 0 : 1);
