const { invoke } = window.__QUILLBOX__;

let greetInputEl;
let greetMsgEl;

async function greet() {
  // No host command of this name exists: the call is rejected and the reply stays empty.
  greetMsgEl.textContent = await invoke("greet", { name: greetInputEl.value });
}

window.addEventListener("DOMContentLoaded", () => {
  greetInputEl = document.querySelector("#greet-input");
  greetMsgEl = document.querySelector("#greet-msg");
  document.querySelector("#greet-form").addEventListener("submit", (e) => {
    e.preventDefault();
    greet().catch(() => {});
  });
});
