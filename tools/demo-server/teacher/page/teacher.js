// The teacher's page: the learners from the server's event stream, a learner's dialogue
// when its row is clicked, and the actions. Every text from the server goes in as text,
// never as markup.
"use strict";

const rows = new Map();
let selected = null;
let events = null;

function cell(row, className) {
  const td = document.createElement("td");
  if (className) td.className = className;
  row.appendChild(td);
  return td;
}

function button(label, action, name) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = label;
  b.dataset.action = action;
  b.addEventListener("click", (event) => {
    event.stopPropagation();
    post("/api/" + action, { name: name }).then((answer) => {
      if (!answer.ok) alert(answer.error);
    });
  });
  return b;
}

function rowOf(name) {
  let row = rows.get(name);
  if (row) return row;
  row = document.createElement("tr");
  row.dataset.name = name;
  for (const c of ["name", "connected", "state", "tls", "commands", "command", "reply",
                   "lock", "failed", "tasks", "actions"])
    cell(row, c);
  row.querySelector(".name").textContent = name;
  const actions = row.querySelector(".actions");
  actions.appendChild(button("リセット", "reset", name));
  actions.appendChild(button("切断", "end", name));
  row.addEventListener("click", () => select(name));
  document.querySelector("#learners tbody").appendChild(row);
  rows.set(name, row);
  const option = document.createElement("option");
  option.value = name;
  option.textContent = name;
  document.getElementById("deliver-to").appendChild(option);
  return row;
}

function show(learner) {
  const row = rowOf(learner.name);
  const set = (c, text) => { row.querySelector("." + c).textContent = text; };
  row.classList.toggle("offline", !learner.connected);
  set("connected", learner.connected ? "接続中" : "未接続");
  // Of a learner who is not connected, only what stays: the counts and the last words.
  set("state", learner.connected ? learner.state : "—");
  set("tls", learner.connected ? (learner.tls ? learner.tls : "平文") : "—");
  set("commands", String(learner.commands));
  set("command", learner.lastCommand || "");
  set("reply", learner.lastReply || "");
  row.querySelector(".reply").classList.toggle("err", (learner.lastReply || "").startsWith("-ERR"));
  set("lock", learner.lock ? "保持中" : "なし");
  set("failed", String(learner.failedLogins));
  row.querySelector(".failed").classList.toggle("some", learner.failedLogins > 0);
  const tasks = row.querySelector(".tasks");
  tasks.textContent = "";
  for (const task of learner.tasks || []) {
    const span = document.createElement("span");
    span.className = task.done ? "done" : "";
    span.textContent = (task.done ? "✔" : "□") + task.number;
    span.title = task.title;
    tasks.appendChild(span);
  }
}

// A learner's dialogue: the stream opens again following that learner, and its first event
// brings the dialogue so far.
function select(name) {
  selected = name;
  for (const [n, row] of rows) row.classList.toggle("selected", n === name);
  document.getElementById("dialogue-section").hidden = false;
  document.getElementById("dialogue-title").textContent = "対話: " + name;
  document.getElementById("dialogue").textContent = "";
  connect();
}

function post(path, fields) {
  return fetch(path, {
    method: "POST",
    credentials: "same-origin",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams(fields).toString(),
  }).then((r) => r.json()).catch(() => ({ ok: false, error: "サーバーに届きませんでした。" }));
}

function connect() {
  const status = document.getElementById("status");
  if (events) events.close();
  events = new EventSource("/events" + (selected ? "?follow=" + encodeURIComponent(selected) : ""));
  events.addEventListener("hello", (e) => {
    const hello = JSON.parse(e.data);
    for (const learner of hello.learners) show(learner);
    const samples = document.getElementById("deliver-sample");
    if (samples.options.length === 1) {
      for (const name of hello.samples) {
        const option = document.createElement("option");
        option.value = name;
        option.textContent = name;
        samples.appendChild(option);
      }
    }
    status.textContent = "受講者 " + hello.learners.length + " 人。最新の状態を表示しています。";
    status.classList.remove("lost");
    if (hello.dialogue && hello.dialogue.name === selected) {
      const pre = document.getElementById("dialogue");
      pre.textContent = hello.dialogue.lines.map((line) => line + "\n").join("");
      pre.scrollTop = pre.scrollHeight;
    }
  });
  events.addEventListener("learner", (e) => show(JSON.parse(e.data)));
  events.addEventListener("line", (e) => {
    const said = JSON.parse(e.data);
    if (said.name !== selected) return;
    const pre = document.getElementById("dialogue");
    pre.textContent += said.line + "\n";
    pre.scrollTop = pre.scrollHeight;
  });
  events.onerror = () => {
    status.textContent = "サーバーとの接続が切れました。つなぎ直しています…";
    status.classList.add("lost");
  };
}

document.getElementById("deliver").addEventListener("submit", (event) => {
  event.preventDefault();
  const form = event.target;
  const result = document.getElementById("deliver-result");
  const fields = Object.fromEntries(new FormData(form).entries());
  post("/api/deliver", fields).then((answer) => {
    result.classList.toggle("error", !answer.ok);
    result.textContent = answer.ok
      ? (fields.name ? fields.name + " に" : "全員に") + "届けました。"
      : answer.error;
  });
});

connect();
