"use strict";
// The operator's console of msgserver: the tables as editable grids, the
// connected workstations with their control messages and faults, and the
// journal of camera events as it arrives. Everything goes through the
// control interface's JSON requests; texts are shown with textContent only.
// The server masks every camera password in what it sends
// ("rtsp://user:***@host/..."), and keeps the stored password when an
// address comes back with that mask: the page has no password to show.

const kControls = ["msgReconnect", "msgDropAndClear", "msgLinkDisable", "msgResetErrors"];
const kNumberKinds = new Set([1, 3, 5, 6, 7, 8, 10, 12, 13, 14, 19, 20, 21]);
const kDateKinds = new Set([9, 25]);
const kByteListKinds = new Set([11, 22]);
const kServerFields = new Set(["n_abs", "p_d"]);  // kept by the server
const kJournalLimit = 2000;

const state = {
  tables: [],
  table: null,        // the table shown: {name, fields, records}
  editing: null,      // n_abs of the row being edited
  workstations: [],
  journal: [],        // newest last; shown newest first
  journalSeen: new Map(),  // workstation id -> last seq taken
  journalDone: new Set(),  // closed workstations read to their end
  journalGeneration: 0,    // counts changes of the type filter
  journalPolling: false,
  journalType: "msgCameraEvent",
};

const $ = (id) => document.getElementById(id);

function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === "class") node.className = v;
    else if (k.startsWith("on")) node.addEventListener(k.slice(2), v);
    else if (v !== undefined && v !== null && v !== false) node.setAttribute(k, v === true ? "" : v);
  }
  for (const c of children) {
    if (c !== null && c !== undefined) node.append(c instanceof Node ? c : String(c));
  }
  return node;
}

// The masked password of an address as the server sends it: "***" right
// after the user name (which holds no ':' and none of "/?#[]").
const kMaskedPassword = /^([^]*?:\/\/[^:\/?#\[\]]*):\*\*\*@/;

// `address` with a new password in place of the mask, percent-encoded so
// that any character may be in it.
function withNewPassword(address, password) {
  const m = kMaskedPassword.exec(address);
  if (!m) return null;
  const encoded = encodeURIComponent(password).replace(/\*/g, "%2A");  // "***" stays a password
  return m[1] + ":" + encoded + "@" + address.slice(m[0].length);
}

function toast(text, isError = true) {
  const t = $("toast");
  t.textContent = text;
  t.className = "toast " + (isError ? "toast-error" : "toast-ok");
  t.hidden = false;
  clearTimeout(toast.timer);
  toast.timer = setTimeout(() => { t.hidden = true; }, isError ? 8000 : 2500);
}

async function api(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const r = await fetch(path, init);
  let data = null;
  try { data = await r.json(); } catch (e) { data = null; }
  if (!r.ok) throw new Error((data && data.error) || (r.status + " " + r.statusText));
  return data;
}

// ---- header and tabs ----

function showTab(name) {
  delete $("ws-list").dataset.editing;  // a faults form left unapplied
  for (const b of document.querySelectorAll(".tab")) b.classList.toggle("active", b.dataset.tab === name);
  for (const p of document.querySelectorAll(".panel")) p.hidden = p.id !== "tab-" + name;
}

async function refreshStatus() {
  const s = $("server-state");
  try {
    const st = await api("GET", "/status");
    state.workstations = st.workstations || [];
    const live = state.workstations.filter((w) => w.connected).length;
    s.textContent = "работает";
    s.className = "state state-ok";
    $("server-facts").replaceChildren(
      el("span", {}, "рабочие места ", el("b", {}, st.address + ":" + st.port)),
      el("span", {}, "подключено ", el("b", { id: "ws-connected" }, live)),
      el("span", {}, "время сервера ", el("b", {}, st.server_time)),
      el("span", { class: "muted folder", title: st.data_folder }, "данные " + st.data_folder));
    $("ws-count").textContent = live;
    renderWorkstations();
    fillJournalWorkstations();
  } catch (e) {
    s.textContent = "нет связи: " + e.message;
    s.className = "state state-bad";
  }
}

// ---- tables ----

function isNumberKind(f) { return kNumberKinds.has(f.kind); }

function displayValue(f, v) {
  if (v === undefined || v === null) return "";
  if (Array.isArray(v)) return v.join(f.kind === 23 ? "; " : ", ");
  if (f.kind === 4) return v ? "да" : "нет";
  return String(v);
}

// An input for field `f` holding `v` (undefined for a new record).
function fieldInput(f, v) {
  const attrs = { "data-field": f.name, "data-kind": f.kind, title: f.name };
  if (f.kind === 4) {
    return el("input", { ...attrs, type: "checkbox", checked: !!v });
  }
  if ((f.kind === 15 || f.kind === 16) && f.dictionary) {
    const sel = el("select", attrs, el("option", { value: "" }, ""));
    for (const text of Object.values(f.dictionary)) {
      sel.append(el("option", { value: text, selected: text === v }, text));
    }
    return sel;
  }
  const input = el("input", { ...attrs, type: "text", value: v === undefined ? "" : displayValue(f, v) });
  if (isNumberKind(f)) input.inputMode = "numeric";
  if (kDateKinds.has(f.kind)) input.placeholder = "дд.мм.гггг чч:мм:сс";
  if (f.kind === 18) input.maxLength = 1;
  if (f.kind === 2 && f.width > 1) input.maxLength = f.width - 1;
  input.placeholder = input.placeholder || f.name;
  return input;
}

// Beside an address with a masked password, a box for a new one; left
// empty, the stored password stays.
function passwordInput(f, v) {
  if ((f.kind !== 2 && f.kind !== 24) || typeof v !== "string" || !kMaskedPassword.test(v)) return null;
  return el("input", { type: "password", "data-password-for": f.name, autocomplete: "new-password",
                       placeholder: "новый пароль", title: "пусто — пароль остаётся прежним" });
}

// The JSON value of an input; undefined when it is left empty.
function inputValue(input) {
  const kind = Number(input.dataset.kind);
  if (input.type === "checkbox") return input.checked;
  const text = input.value.trim();
  if (text === "") return undefined;
  if (kNumberKinds.has(kind)) {
    const n = Number(text.replace(",", "."));
    if (!Number.isFinite(n)) throw new Error(input.dataset.field + ": нужно число");
    return n;
  }
  if (kByteListKinds.has(kind)) {
    return text.split(/[,\s]+/).filter((s) => s !== "").map((s) => {
      const n = Number(s);
      if (!Number.isInteger(n) || n < 0 || n > 255) throw new Error(input.dataset.field + ": байты 0..255");
      return n;
    });
  }
  if (kind === 23) return text.split(";").map((s) => s.trim());
  return input.value;
}

function renderTableList() {
  const list = $("table-list");
  list.replaceChildren();
  for (const t of state.tables) {
    const active = state.table && state.table.name === t.name;
    list.append(el("button", {
      class: "table-button" + (active ? " active" : ""), "data-table": t.name,
      onclick: () => loadTable(t.name),
    }, t.name, el("span", { class: "badge" }, t.live_records)));
  }
}

async function loadTables() {
  try {
    state.tables = await api("GET", "/tables");
    renderTableList();
    if (!state.table && state.tables.length) {
      const first = state.tables.find((t) => t.name === "videor") || state.tables[0];
      await loadTable(first.name);
    }
  } catch (e) {
    toast("Таблицы: " + e.message);
  }
}

async function loadTable(name) {
  try {
    const t = await api("GET", "/tables/" + encodeURIComponent(name));
    const changed = !state.table || state.table.name !== name;
    state.table = t;
    if (changed) {
      state.editing = null;
      renderAddForm();
    }
    renderGrid();
    renderTableList();
  } catch (e) {
    toast("Таблица " + name + ": " + e.message);
  }
}

function editableFields() {
  return state.table.fields.filter((f) => !kServerFields.has(f.name));
}

function renderAddForm() {
  $("add-table-name").textContent = state.table.name;
  const box = $("add-fields");
  box.replaceChildren();
  for (const f of editableFields()) {
    box.append(el("label", { class: "field" }, el("span", {}, f.name), fieldInput(f, undefined)));
  }
}

function collect(container, original) {
  const values = {};
  for (const input of container.querySelectorAll("[data-field]")) {
    let v = inputValue(input);
    const name = input.dataset.field;
    const password = container.querySelector('[data-password-for="' + CSS.escape(name) + '"]');
    if (password && password.value !== "") {
      v = withNewPassword(String(v === undefined ? "" : v), password.value);
      if (v === null) throw new Error(name + ": новый пароль встаёт вместо *** в адресе, а *** в нём нет");
    }
    if (original) {
      const f = state.table.fields.find((x) => x.name === name);
      if (v === undefined && typeof original[name] === "string") v = "";  // emptied
      if (displayValue(f, v) === displayValue(f, original[name])) continue;  // unchanged
    }
    if (v !== undefined) values[name] = v;
  }
  return values;
}

async function addRecord(event) {
  event.preventDefault();
  const name = state.table.name;
  try {
    const values = collect($("add-fields"));
    const rec = await api("POST", "/tables/" + encodeURIComponent(name) + "/records", values);
    toast("Добавлена запись " + rec.n_abs + " в " + name, false);
    for (const input of $("add-fields").querySelectorAll("[data-field]")) {
      if (input.type === "checkbox") input.checked = false; else input.value = "";
    }
    await loadTable(name);
    await loadTables();
  } catch (e) {
    toast("Не добавлена: " + e.message);
  }
}

async function saveRecord(row, rec) {
  const name = state.table.name;
  try {
    const values = collect(row, rec);
    if (Object.keys(values).length) {
      await api("PATCH", "/tables/" + encodeURIComponent(name) + "/records/" + rec.n_abs, values);
      toast("Запись " + rec.n_abs + " изменена", false);
    }
    state.editing = null;
    await loadTable(name);
  } catch (e) {
    toast("Не изменена: " + e.message);
  }
}

async function deleteRecord(rec) {
  const name = state.table.name;
  if (!confirm("Удалить запись " + rec.n_abs + " из " + name + "?")) return;
  try {
    await api("DELETE", "/tables/" + encodeURIComponent(name) + "/records/" + rec.n_abs);
    toast("Запись " + rec.n_abs + " удалена", false);
    await loadTable(name);
    await loadTables();
  } catch (e) {
    toast("Не удалена: " + e.message);
  }
}

function renderGrid() {
  const t = state.table;
  const grid = $("grid");
  const showDeleted = $("show-deleted").checked;
  const head = el("tr", {});
  for (const f of t.fields) head.append(el("th", { title: "вид " + f.kind }, f.name));
  head.append(el("th", {}, ""));
  const body = el("tbody", {});
  for (const rec of t.records) {
    const deleted = rec.p_d !== undefined && rec.p_d !== 0;
    if (deleted && !showDeleted) continue;
    const editing = state.editing === rec.n_abs && !deleted;
    const row = el("tr", { class: deleted ? "deleted" : editing ? "editing" : "", "data-n-abs": rec.n_abs });
    for (const f of t.fields) {
      if (editing && !kServerFields.has(f.name)) {
        row.append(el("td", {}, fieldInput(f, rec[f.name]), passwordInput(f, rec[f.name])));
      }
      else row.append(el("td", { class: isNumberKind(f) ? "num" : "" }, displayValue(f, rec[f.name])));
    }
    const actions = el("td", { class: "actions" });
    if (editing) {
      actions.append(el("button", { onclick: () => saveRecord(row, rec) }, "Сохранить"),
                     el("button", { class: "secondary", onclick: () => { state.editing = null; renderGrid(); } }, "Отмена"));
    } else if (!deleted) {
      actions.append(el("button", { class: "secondary", onclick: () => { state.editing = rec.n_abs; renderGrid(); } }, "Изменить"),
                     el("button", { class: "danger", onclick: () => deleteRecord(rec) }, "Удалить"));
    }
    row.append(actions);
    body.append(row);
  }
  grid.replaceChildren(el("thead", {}, head), body);
}

// ---- workstations ----

// What each control message does to a workstation, asked before it goes;
// the ones missing here go without asking.
const kControlConfirmations = {
  msgReconnect: "переподключится к серверу",
  msgDropAndClear: "сбросит соединение и очистит свои таблицы",
  msgLinkDisable: "отключит связь с сервером",
};

async function sendControl(id, message) {
  const effect = kControlConfirmations[message];
  if (effect && !confirm(message + ": рабочее место " + id + " " + effect + ". Отправить?")) return;
  delete $("ws-list").dataset.editing;
  try {
    await api("POST", "/workstations/" + id + "/send", { message });
    toast(message + " → рабочее место " + id, false);
    refreshStatus();
  } catch (e) {
    toast(message + ": " + e.message);
  }
}

async function workstationRequest(id, what, body, done) {
  delete $("ws-list").dataset.editing;
  try {
    await api("POST", "/workstations/" + id + "/" + what, body);
    toast(done, false);
    refreshStatus();
  } catch (e) {
    toast(e.message);
  }
}

function faultsForm(w) {
  const f = w.faults || {};
  const silent = el("input", { type: "checkbox", "data-fault": "silent", checked: !!f.silent });
  const damage = el("input", { type: "number", "data-fault": "damage_next", min: 0, max: 600000,
                               value: f.damage_next || 0 });
  const delay = el("input", { type: "number", "data-fault": "delay_ms", min: 0, max: 600000, step: 100,
                              value: f.delay_ms || 0 });
  const apply = () => {
    const faults = {
      silent: silent.checked, damage_next: Number(damage.value) || 0, delay_ms: Number(delay.value) || 0,
    };
    // Clearing every fault goes without asking.
    const injects = faults.silent || faults.damage_next > 0 || faults.delay_ms > 0;
    if (injects && !confirm("Задать сбои рабочему месту " + w.id + ": молчать " + (faults.silent ? "да" : "нет") +
                            ", испортить ответов " + faults.damage_next + ", задержка " + faults.delay_ms + " мс?")) {
      return;
    }
    workstationRequest(w.id, "faults", faults, "Сбои рабочего места " + w.id + " заданы");
  };
  // Changed but not yet applied: the status polls leave the form alone.
  const hold = () => { $("ws-list").dataset.editing = w.id; };
  return el("div", { class: "faults", oninput: hold, onchange: hold },
    el("label", { class: "check" }, silent, " молчать"),
    el("label", {}, "испортить ответов ", damage),
    el("label", {}, "задержка, мс ", delay),
    el("button", { class: "secondary", "data-action": "faults", onclick: apply }, "Задать сбои"),
    el("button", { class: "danger", onclick: () => {
      if (confirm("Разорвать соединение рабочего места " + w.id + "?")) {
        workstationRequest(w.id, "faults", { close: true }, "Соединение " + w.id + " разорвано");
      }
    } }, "Разорвать"));
}

function renderWorkstations() {
  const box = $("ws-list");
  const showClosed = $("show-closed").checked;
  const list = state.workstations.filter((w) => w.connected || showClosed);
  if (!list.length) {
    box.replaceChildren(el("p", { class: "empty" }, "Нет подключённых рабочих мест."));
    return;
  }
  // Rebuilt only when what is shown changed, and not while a faults form
  // holds changes not yet applied.
  const key = JSON.stringify(list);
  if (box.dataset.key === key || box.dataset.editing) return;
  box.dataset.key = key;
  box.replaceChildren();
  for (const w of list) {
    const facts = el("dl", { class: "facts-list" },
      el("dt", {}, "место"), el("dd", {}, w.place),
      el("dt", {}, "адрес"), el("dd", {}, w.peer),
      el("dt", {}, "с"), el("dd", {}, w.connected_at),
      el("dt", {}, "версия"), el("dd", {}, w.version || "—"),
      el("dt", {}, "кадры"), el("dd", {}, w.frames_in + " / " + w.frames_out),
      el("dt", {}, "в очереди"), el("dd", {}, w.pending_replies + " + " + w.pending_sub_messages),
      el("dt", {}, "таблицы"), el("dd", {}, (w.snapshots_acked || []).join(", ") || "—"));
    const buttons = el("div", { class: "controls" });
    for (const m of kControls) {
      buttons.append(el("button", { "data-message": m, onclick: () => sendControl(w.id, m) }, m));
    }
    buttons.append(el("button", { class: "secondary", onclick: () => workstationRequest(w.id, "resync", undefined, "Таблицы отправлены заново") }, "Переслать таблицы"));
    const status = w.connected ? (w.logged_in ? "на связи" : "подключается") : "отключено";
    box.append(el("article", { class: "ws" + (w.connected ? "" : " closed"), "data-ws": w.id },
      el("h3", {}, "Рабочее место " + w.id + " ",
        el("span", { class: "state " + (w.connected ? "state-ok" : "state-bad") }, status)),
      facts, w.connected ? buttons : null, w.connected ? faultsForm(w) : null));
  }
}

// ---- journal ----

// Each workstation's new entries, by the last sequence number taken from
// it; a closed one is read once more and then left.
async function pollJournal() {
  if ($("journal-pause").checked || state.journalPolling) return;
  state.journalPolling = true;
  const generation = state.journalGeneration;
  const type = state.journalType ? "type=" + encodeURIComponent(state.journalType) + "&" : "";
  let added = 0;
  try {
    for (const w of state.workstations) {
      if (!w.connected && state.journalDone.has(w.id)) continue;
      const last = state.journalSeen.get(w.id) || 0;
      let data;
      try {
        data = await api("GET", "/workstations/" + w.id + "/log?" + type + "since=" + last);
      } catch (e) {
        continue;  // gone meanwhile; the header says when the server is
      }
      if (generation !== state.journalGeneration) return;  // the type changed
      let newest = last;
      for (const list of data.workstations) {
        for (const e of list.entries) {
          if (e.seq <= newest) continue;
          state.journal.push({ ws: list.id, place: list.place, entry: e });
          newest = e.seq;
          added++;
        }
      }
      state.journalSeen.set(w.id, newest);
      if (!w.connected) state.journalDone.add(w.id);
    }
  } finally {
    state.journalPolling = false;
  }
  if (state.journal.length > kJournalLimit) state.journal.splice(0, state.journal.length - kJournalLimit);
  if (added) renderJournal();
}

function journalText(item) {
  const e = item.entry;
  return [e.text, e.nameobj, e.name, e.url, e.recording_file, e.type, e.archive, e.error]
    .filter((x) => x !== undefined && x !== "").join(" ");
}

function renderJournal() {
  const needle = $("journal-text").value.trim().toLowerCase();
  const ws = $("journal-ws").value;
  const head = el("tr", {}, el("th", {}, "получено"), el("th", {}, "место"), el("th", {}, "событие"),
    el("th", {}, "объект"), el("th", {}, "камера"), el("th", {}, "время события"), el("th", {}, "подробности"));
  const body = el("tbody", {});
  let shown = 0;
  for (let i = state.journal.length - 1; i >= 0 && shown < 500; i--) {
    const item = state.journal[i];
    if (ws !== "" && String(item.ws) !== ws) continue;
    if (needle && !journalText(item).toLowerCase().includes(needle)) continue;
    const e = item.entry;
    const camera = e.type === "msgCameraEvent";
    const details = camera ? [e.archive, e.recording_file, e.url].filter((x) => x).join(" · ")
                           : JSON.stringify(e);
    body.append(el("tr", { class: e.error ? "bad" : "" },
      el("td", { class: "nowrap" }, e.time || ""),
      el("td", { class: "num", title: "рабочее место " + item.ws }, item.place),
      el("td", { class: "event" }, camera ? e.text : e.type),
      el("td", {}, e.nameobj || ""),
      el("td", {}, e.name || ""),
      el("td", { class: "nowrap" }, e.event_time || ""),
      el("td", { class: "details" }, details)));
    shown++;
  }
  $("journal").replaceChildren(el("thead", {}, head), body);
  $("journal-count").textContent = state.journal.length;
}

function fillJournalWorkstations() {
  const sel = $("journal-ws");
  const have = new Set([...sel.options].map((o) => o.value));
  for (const w of state.workstations) {
    if (!have.has(String(w.id))) sel.append(el("option", { value: w.id }, "место " + w.place + " (" + w.id + ")"));
  }
}

// ---- start ----

function start() {
  for (const b of document.querySelectorAll(".tab")) b.addEventListener("click", () => showTab(b.dataset.tab));
  $("add-form").addEventListener("submit", addRecord);
  $("reload-table").addEventListener("click", () => state.table && loadTable(state.table.name));
  $("show-deleted").addEventListener("change", renderGrid);
  $("show-closed").addEventListener("change", renderWorkstations);
  $("journal-text").addEventListener("input", renderJournal);
  $("journal-ws").addEventListener("change", renderJournal);
  $("journal-type").addEventListener("change", () => {
    state.journalType = $("journal-type").value;
    state.journal = [];
    state.journalSeen = new Map();
    state.journalDone = new Set();
    state.journalGeneration++;
    state.journalPolling = false;
    renderJournal();
    pollJournal();
  });
  refreshStatus();
  loadTables();
  pollJournal();
  setInterval(refreshStatus, 2000);
  setInterval(pollJournal, 1000);
  // Other parties change tables too: the grid follows unless a row is edited.
  setInterval(() => { if (state.table && state.editing === null) loadTable(state.table.name); }, 5000);
  renderJournal();
}

start();
