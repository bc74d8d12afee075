// The live view of `vesk serve --http`. It reads nothing but its own
// server: the session cookie (set by POST /login) carries every call, and one
// Server-Sent Events stream brings the subscribed points' changes and the
// runtime's state. A change touches the cells of its own row only, so a
// table of a thousand points costs what its changes cost.
"use strict";

const TREND_MINUTES = 5;
const MARK_MS = 800; // how long a changed cell stays marked
const CHART_EVERY_MS = 500;

const $ = (id) => document.getElementById(id);
const rows = new Map(); // name -> { tr, cells, reading }
const trend = new Map(); // name -> [[seconds...], [values...]]
const marked = new Map(); // cell -> when it was marked
let stream = null;
let writes = false;
let chart = null;
let chartDirty = false;
let tags = [];

// The quality word as the runtime's databases give it, in OPC DA's form:
// bits 7 and 6 tell good (11), uncertain (01) or bad (00 and 10). The
// server sends the integer code; the hex text ("0x00C0") is taken too.
function decodeQuality(quality) {
  const code = typeof quality === "number" ? quality : parseInt(quality, 16);
  if (!Number.isInteger(code) || code < 0 || code > 0xffff) {
    return { label: "bad", cls: "q-bad", code: String(quality) };
  }
  const text = "0x" + code.toString(16).toUpperCase().padStart(4, "0");
  const status = code & 0xc0;
  if (status === 0xc0) return { label: "good", cls: "q-good", code: text };
  if (status === 0x40) return { label: "uncertain", cls: "q-uncertain", code: text };
  return { label: "bad", cls: "q-bad", code: text };
}

function showBanner(text, state) {
  const b = $("banner");
  b.textContent = text;
  b.className = "banner " + state;
  b.hidden = !text;
}

function setStatus(text) {
  $("status").textContent = text;
}

function mark(cell) {
  cell.classList.add("changed");
  marked.set(cell, performance.now());
}

setInterval(() => {
  const now = performance.now();
  for (const [cell, at] of marked) {
    if (now - at >= MARK_MS) {
      cell.classList.remove("changed");
      marked.delete(cell);
    }
  }
}, 100);

function formatValue(v) {
  if (v === null || v === undefined) return "-";
  return String(v);
}

function makeRow(name) {
  const tr = document.createElement("tr");
  tr.dataset.point = name;
  const cells = {};
  const td = (cls) => {
    const c = document.createElement("td");
    if (cls) c.className = cls;
    tr.appendChild(c);
    return c;
  };
  const pick = document.createElement("input");
  pick.type = "checkbox";
  pick.title = "show in the trend";
  pick.addEventListener("change", () => toggleTrend(name, pick.checked));
  td("").appendChild(pick);
  cells.name = td("name");
  cells.name.textContent = name;
  cells.value = td("value");
  cells.quality = td("quality");
  cells.time = td("time");
  cells.write = td("write-col");
  cells.write.appendChild(makeWriteBox(name));
  const remove = document.createElement("button");
  remove.className = "remove";
  remove.type = "button";
  remove.title = "remove from the table";
  remove.textContent = "×";
  remove.addEventListener("click", () => removePoint(name));
  td("").appendChild(remove);
  return { tr, cells, reading: null, pick };
}

function makeWriteBox(name) {
  const box = document.createElement("div");
  box.className = "write-box";
  const input = document.createElement("input");
  input.placeholder = "value";
  input.setAttribute("aria-label", "value to write to " + name);
  const go = document.createElement("button");
  go.type = "button";
  go.textContent = "Write";
  const confirmBox = document.createElement("span");
  confirmBox.hidden = true;
  const question = document.createElement("span");
  question.className = "question";
  const yes = document.createElement("button");
  yes.type = "button";
  yes.textContent = "Confirm";
  yes.className = "confirm";
  const no = document.createElement("button");
  no.type = "button";
  no.textContent = "Cancel";
  confirmBox.append(question, " ", yes, " ", no);
  const result = document.createElement("span");
  result.className = "write-result";
  go.addEventListener("click", () => {
    if (input.value.trim() === "") return;
    question.textContent = `Write ${input.value.trim()} to ${name}?`;
    confirmBox.hidden = false;
    go.hidden = true;
    yes.focus();
  });
  const reset = () => {
    confirmBox.hidden = true;
    go.hidden = false;
  };
  no.addEventListener("click", reset);
  yes.addEventListener("click", async () => {
    reset();
    const text = input.value.trim();
    let value = text;
    // Numbers and booleans as JSON, anything else as text (a message point).
    if (/^-?\d+(\.\d+)?([eE][-+]?\d+)?$/.test(text)) value = Number(text);
    else if (text === "true" || text === "false") value = text === "true";
    result.className = "write-result";
    result.textContent = "writing…";
    try {
      const r = await fetch("/api/write", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ point: name, value }),
      });
      const answer = await r.json();
      if (answer.ok) {
        result.className = "write-result ok";
        result.textContent = answer.processed
          ? `written as ${answer.as}, processed`
          : `written as ${answer.as}, not processed`;
      } else {
        result.className = "write-result fail";
        result.textContent = `refused: ${answer.error.code} (${answer.error.message})`;
      }
    } catch (e) {
      result.className = "write-result fail";
      result.textContent = "no answer: " + e.message;
    }
  });
  box.append(input, go, confirmBox, result);
  return box;
}

function show(reading, fresh) {
  const row = rows.get(reading.point);
  if (!row) return;
  const old = row.reading;
  const c = row.cells;
  if (reading.error) {
    c.value.textContent = reading.error.code;
    c.value.title = reading.error.message;
    row.reading = null;
    return;
  }
  const value = formatValue(reading.value);
  if (c.value.textContent !== value) {
    c.value.textContent = value;
    if (old && !fresh) mark(c.value);
  }
  const q = decodeQuality(reading.quality);
  const qText = `${q.label} (${q.code})`;
  if (c.quality.textContent !== qText) {
    c.quality.textContent = qText;
    c.quality.className = "quality " + q.cls;
    if (old && !fresh) mark(c.quality);
  }
  const time = reading.time ? reading.time.replace("T", " ").replace("Z", "") : "-";
  if (c.time.textContent !== time) c.time.textContent = time;
  row.reading = reading;
  const series = trend.get(reading.point);
  if (series && typeof reading.value === "number") {
    series[0].push(Date.now() / 1000);
    series[1].push(reading.value);
    chartDirty = true;
  }
}

function visibleByFilter(name) {
  const f = $("filter").value.trim().toLowerCase();
  return !f || name.toLowerCase().includes(f);
}

function addPoints(names) {
  const body = document.querySelector("#points tbody");
  const fragment = document.createDocumentFragment();
  let added = 0;
  for (const raw of names) {
    const name = raw.trim();
    if (!name || rows.has(name)) continue;
    const row = makeRow(name);
    row.tr.hidden = !visibleByFilter(name);
    rows.set(name, row);
    fragment.appendChild(row.tr);
    added++;
  }
  body.appendChild(fragment);
  if (added) {
    saveList();
    openStream();
  }
}

function removePoint(name) {
  const row = rows.get(name);
  if (!row) return;
  row.tr.remove();
  rows.delete(name);
  toggleTrend(name, false);
  saveList();
  openStream();
}

function saveList() {
  const list = [...rows.keys()].join(",");
  history.replaceState(null, "", list ? "#" + encodeURIComponent(list) : location.pathname);
}

function openStream() {
  if (stream) stream.close();
  const names = [...rows.keys()];
  stream = new EventSource("/api/events?names=" + encodeURIComponent(names.join(",")));
  stream.onmessage = (e) => onLine(JSON.parse(e.data));
  stream.onerror = () => {
    if (stream.readyState === EventSource.CLOSED) {
      showBanner("The connection to vesk serve is lost; reload the page", "down");
    } else {
      showBanner("Reconnecting to vesk serve…", "down");
    }
  };
  stream.onopen = () => setStatus(`${names.length} points`);
}

function onLine(o) {
  if (o.server) {
    // The answer to the stream's own login: the runtime's state, and
    // whether this server takes writes.
    writes = o.writes;
    document.body.classList.toggle("writes", writes);
    if (o.up) showBanner("", "up");
    else showBanner("The runtime is not available", "down");
    return;
  }
  if (o.id === "http-stream") {
    if (o.ok) {
      for (const r of o.values) show(r, true);
    } else {
      setStatus(`${o.error.code}: ${o.error.message}`);
    }
    return;
  }
  if (o.ok === false && o.error) {
    setStatus(`${o.error.code}: ${o.error.message}`);
    return;
  }
  switch (o.event) {
    case "change":
      show(o, false);
      break;
    case "down":
      showBanner("Runtime down: " + o.reason, "down");
      break;
    case "recovered":
      showBanner("", "up");
      break;
  }
}

function toggleTrend(name, on) {
  if (on && !trend.has(name)) trend.set(name, [[], []]);
  if (!on) trend.delete(name);
  const row = rows.get(name);
  if (row) row.pick.checked = on;
  if (on && row && row.reading && typeof row.reading.value === "number") {
    trend.get(name)[0].push(Date.now() / 1000);
    trend.get(name)[1].push(row.reading.value);
  }
  rebuildChart();
}

// uPlot wants one x axis: the series are joined on their times, and a
// point holds its last value until its next change.
function chartData() {
  const since = Date.now() / 1000 - TREND_MINUTES * 60;
  const names = [...trend.keys()];
  for (const name of names) {
    const [t, v] = trend.get(name);
    // Keep the last value before the window, so a quiet point still shows.
    let drop = 0;
    while (drop + 1 < t.length && t[drop + 1] < since) drop++;
    if (drop) {
      t.splice(0, drop);
      v.splice(0, drop);
    }
  }
  const times = [...new Set(names.flatMap((n) => trend.get(n)[0]))].sort((a, b) => a - b);
  const now = Date.now() / 1000;
  if (!times.length || times[times.length - 1] < now) times.push(now);
  const columns = names.map((n) => {
    const [t, v] = trend.get(n);
    const out = new Array(times.length);
    let j = -1;
    for (let i = 0; i < times.length; i++) {
      while (j + 1 < t.length && t[j + 1] <= times[i]) j++;
      out[i] = j >= 0 ? v[j] : null;
    }
    return out;
  });
  return [times, ...columns];
}

const COLOURS = ["#1565c0", "#c62828", "#2e7d32", "#ef6c00", "#6a1b9a", "#00838f"];

function rebuildChart() {
  const host = $("chart");
  if (chart) {
    chart.destroy();
    chart = null;
  }
  host.textContent = "";
  const names = [...trend.keys()];
  if (!names.length) {
    host.textContent = "Tick a point's box to plot it.";
    return;
  }
  const opts = {
    width: Math.max(400, host.clientWidth || 800),
    height: 260,
    scales: { x: { time: true } },
    series: [{}].concat(
      names.map((n, i) => ({ label: n, stroke: COLOURS[i % COLOURS.length], width: 2, spanGaps: true }))
    ),
  };
  chart = new uPlot(opts, chartData(), host);
}

setInterval(() => {
  // The window moves on even when nothing changes.
  if (chart && (chartDirty || trend.size)) {
    chart.setData(chartData());
    chartDirty = false;
  }
}, CHART_EVERY_MS);

async function loadTags() {
  try {
    const r = await fetch("/api/tags");
    if (!r.ok) return;
    tags = (await r.json()).tags;
  } catch (e) {
    return;
  }
  const list = $("tag-list");
  const fragment = document.createDocumentFragment();
  for (const t of tags) {
    const o = document.createElement("option");
    o.value = t;
    fragment.appendChild(o);
  }
  list.appendChild(fragment);
  $("add-tags").hidden = tags.length === 0;
}

async function start() {
  $("login").hidden = true;
  $("view").hidden = false;
  $("trend-minutes").textContent = String(TREND_MINUTES);
  await loadTags();
  const fromHash = decodeURIComponent(location.hash.slice(1));
  const initial = fromHash ? fromHash.split(",") : [];
  rebuildChart();
  if (initial.length) addPoints(initial);
  else openStream();
}

$("login-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  const token = $("token").value.trim();
  $("token").value = "";
  const r = await fetch("/login", { method: "POST", headers: { "Content-Type": "text/plain" }, body: token });
  if (r.ok) {
    $("login-error").textContent = "";
    start();
  } else {
    $("login-error").textContent = "That is not the token of this server.";
  }
});

$("add-form").addEventListener("submit", (e) => {
  e.preventDefault();
  addPoints($("names").value.split(","));
  $("names").value = "";
});

$("add-tags").addEventListener("click", () => addPoints(tags));

$("filter").addEventListener("input", () => {
  for (const [name, row] of rows) row.tr.hidden = !visibleByFilter(name);
});

// A session from before (the cookie) goes straight to the view.
fetch("/api/tags").then((r) => {
  if (r.ok) start();
  else $("login").hidden = false;
});
