// The wall view's page. It speaks only the API and keeps no rules of its
// own: what a set's state is, what a result means and what the summary
// says all come from the server's documents. A token, when the server needs
// one, comes in the address's fragment, which the browser never sends
// anywhere; it goes out only in the Authorization header.
"use strict";

const token = new URLSearchParams(location.hash.slice(1)).get("token");
const IDS = [1, 2, 3, 4, 5, 6, 7, 8, 9];
const BOARDS = [1, 2, 3, 4, 5, 6, 7, 8];
const JOB_WORDS = { scan: "census", snapshot: "reading the wall", diff: "compare", apply: "apply" };

// Port as listed → {data: the line's document, view: its section, newer:
// "census" or "reading", lastDoc: the last job document shown, progress}.
const lines = new Map();
let lineCount = 0; // for the sections' element ids

function $(selector, root = document) {
  return root.querySelector(selector);
}

function el(tag, text, className) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (className) e.className = className;
  return e;
}

function say(text) {
  $("#live").textContent = text;
}

// One call of the API: the answer's status and its document (null when the
// body is not JSON).
async function call(method, path, body) {
  const headers = {};
  if (token) headers.Authorization = "Bearer " + token;
  if (body !== undefined) headers["Content-Type"] = "application/json"; // a wall file is JSON too
  const r = await fetch(path, { method, headers, body, cache: "no-store" });
  const text = await r.text();
  let doc = null;
  try {
    doc = JSON.parse(text);
  } catch (e) {
    doc = null;
  }
  return { status: r.status, ok: r.ok, doc, text };
}

function refusalText(answer) {
  const words = answer.doc && answer.doc.error ? answer.doc.error : answer.text || "no answer";
  return answer.status + ": " + words;
}

function linePath(port, action, query) {
  return "/api/lines/" + encodeURIComponent(port) + "/" + action + (query ? "?" + query : "");
}

function saveBlob(blob, name) {
  const a = el("a");
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

// ---- The lines -------------------------------------------------------

// Counts the events that change a line's state: an answer to /api/lines
// asked before one of them is older than what the page shows, and is asked
// again.
let stateEvents = 0;

async function loadLines() {
  let answer;
  const before = stateEvents;
  try {
    answer = await call("GET", "/api/lines");
  } catch (e) {
    say("The lines could not be read: " + e.message);
    return;
  }
  if (before !== stateEvents) return loadLines();
  if (!answer.ok || !answer.doc) {
    say("The lines could not be read: " + refusalText(answer));
    return;
  }
  const problem = $("#map-problem");
  problem.hidden = !answer.doc.mapProblem;
  problem.textContent = answer.doc.mapProblem ? "The port map: " + answer.doc.mapProblem : "";
  const seen = new Set();
  for (const data of answer.doc.lines) {
    seen.add(data.port);
    let line = lines.get(data.port);
    if (!line) {
      line = { view: makeLineView(data.port), newer: "reading", lastDoc: "" };
      lines.set(data.port, line);
    }
    line.data = data;
    $("#lines").append(line.view); // in the server's order
  }
  for (const [port, line] of lines)
    if (!seen.has(port)) {
      line.view.remove();
      lines.delete(port);
    }
  renderAll();
  if ($("#live").textContent === "Loading the lines…")
    say(lines.size === 1 ? "1 line." : lines.size + " lines.");
}

function makeLineView(port) {
  const view = $("#line-template").content.firstElementChild.cloneNode(true);
  const id = "line-" + ++lineCount;
  view.dataset.port = port;
  view.id = id;
  $(".line-title", view).id = id + "-title";
  view.setAttribute("aria-labelledby", id + "-title");
  $(".port", view).textContent = port;
  $("caption", view).textContent = port + ": the sets by Global ID";
  // Each control's name says its line, for a screen reader's list of them.
  for (const b of view.querySelectorAll("button"))
    b.setAttribute("aria-label", b.textContent.replace("…", "") + " on " + port);
  $(".wall-file", view).setAttribute("aria-label", "Wall file for " + port);
  $(".ignore-mac", view).setAttribute("aria-label", "Ignore MAC addresses on " + port);
  $(".wall-download", view).setAttribute("aria-label", "Download the wall file of " + port);
  $(".census", view).addEventListener("click", () => runJob(port, "census", ""));
  $(".snapshot", view).addEventListener("click", () => runJob(port, "snapshot", ""));
  $(".diff", view).addEventListener("click", () => compare(port));
  $(".apply", view).addEventListener("click", () => apply(port));
  return view;
}

// What the grid shows of one set: state, version and MAC from the census or
// the snapshot (the later one first), IP and levels from the snapshot's wall.
function setsOf(line) {
  const census = line.data.census;
  const reading = line.data.reading;
  const byId = new Map(IDS.map((id) => [id, { id, state: "not asked" }]));
  const fromCensus = () => {
    if (!census || !census.sets) return;
    for (const s of census.sets) {
      const row = byId.get(s.id);
      if (!row) continue;
      row.state = s.state;
      if (s.version) row.version = s.version;
      if (s.mac) row.mac = s.mac;
      if (s.failure) row.failure = s.failure;
    }
  };
  const fromReading = () => {
    if (!reading) return;
    for (const id of reading.silent || []) if (byId.has(id)) byId.get(id).state = "silent";
    const wall = reading.wall;
    if (!wall) return;
    for (const s of wall.sets) {
      const row = byId.get(s.id);
      if (!row) continue;
      row.state = "answering";
      if (s.version) row.version = s.version;
      if (s.mac) row.mac = s.mac;
      delete row.failure;
    }
  };
  if (line.newer === "census") {
    fromReading();
    fromCensus();
  } else {
    fromCensus();
    fromReading();
  }
  const wall = reading && reading.wall;
  if (wall)
    for (const s of wall.sets) {
      const row = byId.get(s.id);
      if (!row) continue;
      if (s.network) row.ip = s.network.ip;
      row.levels = new Map();
      for (const b of s.boards || []) row.levels.set(b.board, String("de" in b ? b.de : b.eq));
    }
  return [...byId.values()];
}

// A value shown for more than one set, on any line, is marked: two sets
// with one IP or one MAC address are a wiring or a settings fault.
function duplicates(all, key) {
  const where = new Map();
  for (const [port, rows] of all)
    for (const row of rows) {
      const value = row[key];
      if (!value || row.state === "silent") continue;
      if (!where.has(value)) where.set(value, []);
      where.get(value).push({ port, id: row.id });
    }
  return where;
}

function renderAll() {
  const all = [...lines].map(([port, line]) => [port, setsOf(line)]);
  const ips = duplicates(all, "ip");
  const macs = duplicates(all, "mac");
  for (const [port, rows] of all) renderLine(lines.get(port), rows, ips, macs);
}

function valueCell(row, key, where, port) {
  const td = el("td", row[key] || "");
  const others = row[key] ? where.get(row[key]).filter((w) => w.port !== port || w.id !== row.id) : [];
  if (others.length) {
    td.className = "duplicate";
    const names = others.map((w) => (w.port === port ? "ID " + w.id : w.port + " ID " + w.id));
    td.append(el("span", " duplicate, also " + names.join(", "), "mark"));
  }
  return td;
}

function renderLine(line, rows, ips, macs) {
  const view = line.view;
  const data = line.data;
  const port = data.port;
  $(".device", view).textContent = data.device ? "(" + data.device + ")" : data.source === "added" ? "(added)" : "";
  const busy = $(".busy", view);
  busy.textContent = data.busy
    ? "Busy with " + (JOB_WORDS[data.busy.job] || data.busy.job) + " since " + data.busy.since
    : "Idle";
  view.classList.toggle("is-busy", !!data.busy);
  view.setAttribute("aria-busy", data.busy ? "true" : "false");

  const body = $(".grid tbody", view);
  body.replaceChildren();
  for (const row of rows) {
    const tr = el("tr");
    tr.className = "state-" + row.state.replace(/\W+/g, "-");
    const th = el("th", String(row.id));
    th.scope = "row";
    tr.append(th, el("td", row.state + (row.failure ? ": " + row.failure : ""), "state"));
    tr.append(el("td", row.version || ""));
    tr.append(valueCell(row, "ip", ips, port), valueCell(row, "mac", macs, port));
    for (const b of BOARDS) tr.append(el("td", row.levels ? row.levels.get(b) || "" : ""));
    body.append(tr);
  }

  const notes = $(".notes", view);
  notes.replaceChildren();
  const census = data.census;
  if (census) {
    const words = typeof census.answering === "number"
      ? [census.answering + " answering", census.silent + " silent", census.failing + " failing"].join(", ")
      : "";
    notes.append(el("li", "Census: " + [words, census.error].filter(Boolean).join(". ")));
  }
  const reading = data.reading;
  if (reading) {
    const taken = reading.wall ? " taken " + reading.wall.taken : "";
    notes.append(el("li", "Wall read" + taken + (reading.error ? ": " + reading.error : "")));
    for (const f of reading.failures || []) notes.append(el("li", f));
  }
  if (data.plan) notes.append(el("li", "Last file compared or applied: " + data.plan));

  const download = $(".wall-download", view);
  const wallFile = reading && reading.wallFile;
  if (wallFile && download.dataset.text !== wallFile) {
    if (download.href) URL.revokeObjectURL(download.href);
    download.href = URL.createObjectURL(new Blob([wallFile], { type: "application/json" }));
    download.dataset.text = wallFile;
  }
  download.hidden = !wallFile;
}

// ---- Jobs ------------------------------------------------------------

function showMessage(port, text) {
  const line = lines.get(port);
  if (line) $(".message", line.view).textContent = text;
}

async function runJob(port, action, query, body) {
  showMessage(port, "");
  const line = lines.get(port);
  let answer;
  try {
    answer = await call("POST", linePath(port, action, query), body);
  } catch (e) {
    showMessage(port, "The request did not reach the server: " + e.message);
    return;
  }
  if (answer.doc && answer.doc.command) {
    took(port, answer.doc);
  } else {
    let text = refusalText(answer);
    if (answer.doc && answer.doc.problems) text += ": " + answer.doc.problems.join("; ");
    if (answer.status === 409 && answer.doc && answer.doc.busy && line) {
      line.data.busy = answer.doc.busy; // the job that holds the line
      renderAll();
    }
    showMessage(port, text);
    say(port + ": " + text);
  }
}

// A job's document, from its answer or from the outcome event (whichever
// comes first; the second is the same document and changes nothing).
function took(port, doc) {
  const line = lines.get(port);
  if (!line) return;
  const text = JSON.stringify(doc);
  if (line.lastDoc === text) return;
  line.lastDoc = text;
  if (doc.command === "scan") {
    line.data.census = doc;
    line.newer = "census";
  } else if (doc.command === "snapshot") {
    line.data.reading = doc;
    line.newer = "reading";
  } else if (doc.command === "diff" || doc.command === "apply") {
    if (doc.file) line.data.plan = doc.file;
    showResult(line, doc);
  }
  renderAll();
  const words = { scan: "Census", snapshot: "Wall read", diff: "Compare", apply: "Apply" }[doc.command];
  say(port + ": " + words + " ended (" + doc.exitName + ")" + (doc.summary ? ". " + doc.summary : "") +
      (doc.error ? ". " + doc.error : ""));
}

function chosenFile(port) {
  const line = lines.get(port);
  const input = $(".wall-file", line.view);
  if (!input.files.length) {
    showMessage(port, "Choose a wall file first.");
    input.focus();
    return null;
  }
  return input.files[0];
}

function fileQuery(port, name, confirm) {
  const line = lines.get(port);
  const q = new URLSearchParams({ file: name });
  if (confirm) q.set("confirm", port);
  if ($(".ignore-mac", line.view).checked) q.set("ignoreMac", "true");
  return q.toString();
}

async function compare(port) {
  const file = chosenFile(port);
  if (!file) return;
  const text = await file.text();
  runJob(port, "diff", fileQuery(port, file.name, false), text);
}

// The confirmation names the port and the sets the file would write; the
// sets are what the file lists (the server refuses a file it cannot apply).
async function apply(port) {
  const file = chosenFile(port);
  if (!file) return;
  const text = await file.text();
  let ids = null;
  try {
    ids = JSON.parse(text).sets.map((s) => s.id);
  } catch (e) {
    ids = null;
  }
  const sets = !ids ? "the sets it names" : ids.length === 1 ? "set ID " + ids[0] : "sets ID " + ids.join(", ");
  $("#confirm-text").textContent =
    "Write the settings of " + file.name + " to " + sets + " on " + port + "? Nothing is sent before you choose Apply.";
  $("#confirm-yes").textContent = "Apply to " + port;
  const dialog = $("#confirm-apply");
  dialog.returnValue = "";
  dialog.showModal();
  dialog.addEventListener(
    "close",
    () => {
      if (dialog.returnValue === "apply") runJob(port, "apply", fileQuery(port, file.name, true), text);
      else say(port + ": nothing applied.");
    },
    { once: true }
  );
}

// ---- Progress and results --------------------------------------------

function startProgress(line) {
  const progress = $(".progress", line.view);
  $(".progress-sets", progress).replaceChildren();
  progress.hidden = false;
  $(".result", line.view).hidden = true;
  line.progress = new Map();
}

function progressItem(line, id) {
  if (!line.progress) startProgress(line);
  let item = line.progress.get(id);
  if (!item) {
    item = { li: el("li"), exchanges: 0, text: "" };
    item.li.dataset.id = id;
    line.progress.set(id, item);
    $(".progress-sets", line.view).append(item.li);
  }
  return item;
}

function showProgress(item, id) {
  const count = item.exchanges ? " (" + item.exchanges + (item.exchanges === 1 ? " exchange" : " exchanges") + ")" : "";
  item.li.textContent = "ID " + id + ": " + item.text + count;
}

function onSet(e) {
  const line = lines.get(e.port);
  if (!line || (e.job !== "diff" && e.job !== "apply")) return;
  const item = progressItem(line, e.id);
  if (e.state === "started") {
    item.text = "set " + e.index + " of " + e.total + ", working";
    say(e.port + ": set ID " + e.id + ", " + e.index + " of " + e.total);
  } else if (e.state === "done") {
    item.text = e.summary.result;
    item.li.className = "done";
  }
  showProgress(item, e.id);
}

function onExchange(e) {
  const line = lines.get(e.port);
  if (!line || (e.job !== "diff" && e.job !== "apply")) return;
  const item = progressItem(line, e.id);
  item.exchanges += 1;
  if (item.li.className !== "done") item.text = "working, " + e.command + (e.board ? " board " + e.board : "");
  showProgress(item, e.id);
}

function joinParts(parts) {
  return parts.join(", ");
}

// A set's RESULT as the CLI writes it: the result, the parts it names, the
// failure.
function resultText(s) {
  let text = s.result;
  const stopped = (s.failure || "").startsWith("stopped by ");
  if (s.result === "written, not verified") {
    text += " (" + joinParts((s.unverified || []).map((u) => u.part)) + ")";
    const verified = (s.written || []).filter((p) => !s.unverified.some((u) => u.part === p));
    if (verified.length) text += "; verified: " + joinParts(verified);
    if (!stopped && s.failedPart) text += "; failed on " + s.failedPart;
  } else if (s.result === "partly written") {
    text += " (" + joinParts(s.written || []) + ")";
    if (!stopped && s.failedPart) text += "; failed on " + s.failedPart;
  } else if (s.failedPart && s.result !== "not tried" && s.result !== "read, not written") {
    text += " on " + s.failedPart;
  }
  if (s.failure) text += ": " + s.failure;
  return text;
}

function showResult(line, doc) {
  const view = line.view;
  const result = $(".result", view);
  const verb = doc.command === "apply" ? "Applied" : "Compared with";
  $(".result-title", view).textContent = verb + " " + doc.file;
  $(".summary-caption", view).textContent = line.data.port + ": " + doc.command + " " + doc.file + ", set by set";
  const rows = $(".summary tbody", view);
  const diffs = $(".differences tbody", view);
  rows.replaceChildren();
  diffs.replaceChildren();
  for (const s of doc.sets || []) {
    const tr = el("tr");
    const th = el("th", String(s.id));
    th.scope = "row";
    const boards = s.boardsTotal === 0 ? "-" : s.boardsSame + "/" + s.boardsTotal;
    tr.append(th, el("td", s.network), el("td", boards), el("td", resultText(s)));
    rows.append(tr);
    for (const d of s.differences || []) {
      const dr = el("tr");
      const dh = el("th", String(s.id));
      dh.scope = "row";
      dr.append(dh, el("td", d.what), el("td", d.expected), el("td", d.found));
      diffs.append(dr);
    }
  }
  $(".differences", view).hidden = !diffs.children.length;
  const outcome = $(".outcome", view);
  outcome.textContent = doc.summary || doc.error || "";
  outcome.className = "outcome " + (doc.error ? "error" : "ok");
  result.hidden = false;
}

// ---- Live events -----------------------------------------------------

function onEvent(name, data) {
  let e;
  try {
    e = JSON.parse(data);
  } catch (err) {
    return;
  }
  if (name === "line" || name === "outcome" || name === "missed") stateEvents += 1;
  if (name === "line") {
    const line = lines.get(e.port);
    if (e.state === "added" || !line) return loadLines();
    line.data.busy = e.state === "busy" ? { job: e.job, since: new Date().toLocaleTimeString() } : null;
    // A new job's progress, whichever client started it.
    if (e.job === "diff" || e.job === "apply") startProgress(line);
    renderAll();
  } else if (name === "set") {
    onSet(e);
  } else if (name === "exchange") {
    onExchange(e);
  } else if (name === "outcome") {
    took(e.port, e.document);
  } else if (name === "missed") {
    loadLines();
  }
}

// EventSource cannot send the Authorization header, so the stream is read
// with fetch() and its frames parsed here: "event:", "id:", "data:" lines,
// a blank line ending each, ":" a comment.
async function listen() {
  let lastId = null;
  for (;;) {
    try {
      const headers = {};
      if (token) headers.Authorization = "Bearer " + token;
      if (lastId !== null) headers["Last-Event-ID"] = lastId;
      const r = await fetch("/api/events", { headers, cache: "no-store" });
      // No token, or a wrong one: asking again changes nothing; the lines
      // say the refusal.
      if (r.status === 401) return loadLines();
      if (!r.ok) throw new Error(r.status + " " + r.statusText);
      loadLines(); // the state now; the events carry it on from here
      const reader = r.body.pipeThrough(new TextDecoderStream()).getReader();
      let buffer = "";
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += value.replace(/\r\n?/g, "\n");
        let end;
        while ((end = buffer.indexOf("\n\n")) >= 0) {
          const frame = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          let name = "message";
          const data = [];
          for (const l of frame.split("\n")) {
            if (l.startsWith(":")) continue;
            const colon = l.indexOf(":");
            const field = colon < 0 ? l : l.slice(0, colon);
            const value = colon < 0 ? "" : l.slice(colon + 1).replace(/^ /, "");
            if (field === "event") name = value;
            else if (field === "id") lastId = value;
            else if (field === "data") data.push(value);
          }
          if (data.length) onEvent(name, data.join("\n"));
        }
      }
    } catch (e) {
      say("The live events stopped (" + e.message + "); trying again.");
    }
    await new Promise((resolve) => setTimeout(resolve, 2000)); // then come back
  }
}

// ---- The whole site --------------------------------------------------

// The report is a page of its own, opened from a Blob URL since the token
// goes in a header and not in an address. A Blob's document keeps this
// page's Content-Security-Policy, which refuses inline style, so the
// report's <style> goes in as a constructed style sheet, which the policy
// does not govern.
async function openReport() {
  const answer = await call("GET", "/api/report?format=html");
  if (!answer.ok) return say("The report: " + refusalText(answer));
  // Cut out as text: parsed into a document here, the <style> would meet
  // the policy too.
  let css = "";
  const html = answer.text.replace(/<style>([\s\S]*?)<\/style>/g, (all, text) => {
    css += text;
    return "";
  });
  const url = URL.createObjectURL(new Blob([html], { type: "text/html" }));
  const tab = window.open(url, "_blank");
  if (!tab) {
    saveBlob(new Blob([answer.text], { type: "text/html" }), "corvant-report.html");
    return say("The browser opened no tab; the report was saved as corvant-report.html.");
  }
  const styled = () => {
    if (tab.closed) return;
    if (tab.location.href !== url || !tab.document.documentElement) return setTimeout(styled, 20);
    const sheet = new tab.CSSStyleSheet();
    sheet.replaceSync(css);
    tab.document.adoptedStyleSheets = [sheet];
  };
  styled();
  say("The report is open in a new tab.");
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

async function saveCsv() {
  const answer = await call("GET", "/api/report?format=csv");
  if (!answer.ok) return say("The report: " + refusalText(answer));
  saveBlob(new Blob([answer.text], { type: "text/csv" }), "corvant-report.csv");
  say("The report was saved as corvant-report.csv.");
}

async function toggleLog() {
  const button = $("#show-log");
  const section = $("#log");
  if (!section.hidden) {
    section.hidden = true;
    button.textContent = "Show the session log";
    button.setAttribute("aria-expanded", "false");
    return;
  }
  const answer = await call("GET", "/api/log");
  $("#log-text").textContent = answer.ok ? answer.text || "(empty)" : refusalText(answer);
  section.hidden = false;
  button.textContent = "Hide the session log";
  button.setAttribute("aria-expanded", "true");
  $("#log-text").focus();
}

async function addLine(event) {
  event.preventDefault();
  const input = $("#add-port");
  const error = $("#add-error");
  error.textContent = "";
  const answer = await call("POST", "/api/lines", JSON.stringify({ port: input.value.trim() }));
  if (!answer.ok) {
    error.textContent = refusalText(answer);
    return;
  }
  input.value = "";
  say("Line " + answer.doc.port + (answer.status === 201 ? " added." : " is already a line."));
  await loadLines();
}

$("#open-report").addEventListener("click", () => openReport().catch((e) => say(e.message)));
$("#save-csv").addEventListener("click", () => saveCsv().catch((e) => say(e.message)));
$("#show-log").addEventListener("click", () => toggleLog().catch((e) => say(e.message)));
$("#add-line").addEventListener("submit", (e) => addLine(e).catch((err) => say(err.message)));
listen();
