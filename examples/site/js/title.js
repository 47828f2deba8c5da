// Changes the document title, so the window title can be seen following the page.
(function () {
  const base = "Quillbox Example";
  const button = document.getElementById("title-button");
  const shown = document.getElementById("current-title");
  let count = 0;

  function show() {
    if (shown) shown.textContent = document.title;
  }

  if (button) {
    button.addEventListener("click", function () {
      count += 1;
      document.title = base + " \u2014 clicked " + count + (count === 1 ? " time" : " times");
      show();
    });
  }
  show();
})();
