// The page speaks only the API. A token, when the server needs one, comes
// in the address's fragment, which the browser never sends anywhere.
"use strict";

const token = new URLSearchParams(location.hash.slice(1)).get("token");

function api(path) {
  const headers = token ? { Authorization: "Bearer " + token } : {};
  return fetch(path, { headers }).then((r) => {
    if (!r.ok) throw new Error(r.status + " " + r.statusText);
    return r.json();
  });
}

function showPorts(ports) {
  const list = document.getElementById("ports");
  list.replaceChildren();
  for (const port of ports) {
    const item = document.createElement("li");
    item.textContent = typeof port === "string" ? port : port.name || JSON.stringify(port);
    list.append(item);
  }
  document.getElementById("status").textContent =
    ports.length ? ports.length + " port(s)" : "No ports.";
}

api("/api/ports")
  .then((body) => showPorts(Array.isArray(body) ? body : body.ports || []))
  .catch((e) => {
    document.getElementById("status").textContent = "The ports could not be read: " + e.message;
  });
