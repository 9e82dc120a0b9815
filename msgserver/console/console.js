"use strict";
// The operator's console of msgserver: reads the control interface.
fetch("/status").then((r) => r.json()).then((s) => {
  document.getElementById("state").textContent = "msgserver " + s.address + ":" + s.port;
});
