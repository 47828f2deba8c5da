// The conformance suite's probe: when the driver that packaged the site left its address in
// probe-driver.json, the page takes the driver's commands from it (a long poll), carries them
// out as the page would, and reports what happened. Without that file it does nothing.
(() => {
  if (window.top !== window) return;
  const id = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const kind = window.opener ? 'popup' : 'main';
  let driver = null;
  let live = true;

  const send = (path, body) =>
    fetch(driver + path, {method: 'POST', body: JSON.stringify({id, kind, ...body})})
        .catch(() => {});
  const state = () => ({title: document.title, href: location.href,
                        innerWidth: window.innerWidth, innerHeight: window.innerHeight});
  const report = (event) => send('/state', {event, ...state()});
  const reply = (command, fields) => send('/reply', {command: command.id, ...fields});

  // A full-window layer the driver's click lands on: the click is the user's gesture.
  const arm = (element, command, act) => {
    element.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;' +
        'z-index:2147483647;display:block;background:transparent;cursor:pointer';
    element.addEventListener('click', (event) => {
      if (act) act(event);
      setTimeout(() => element.remove(), 0);
    }, {once: true});
    document.body.appendChild(element);
    reply(command, {armed: true});
  };
  const clickable = (command, act) => arm(document.createElement('div'), command, act);

  const invoke = (command) => {
    const bridge = window.__QUILLBOX__;
    if (!bridge) return reply(command, {as: command.as, ok: null, error: 'no bridge'});
    bridge.invoke(command.command, command.args).then(
        (value) => reply(command, {as: command.as, ok: true, value}),
        (error) => reply(command, {as: command.as, ok: false, error: String(error.message)}));
  };

  const commands = {
    state: (c) => reply(c, state()),
    navigate: (c) => {
      if (!c.gesture) { reply(c, {}); setTimeout(() => { location.href = c.url; }, 0); return; }
      const link = document.createElement('a');
      link.href = c.url;
      arm(link, c);
    },
    link: (c) => {
      const link = document.createElement('a');
      link.href = c.url;
      link.target = '_blank';
      if (c.gesture) return arm(link, c);
      reply(c, {});
      document.body.appendChild(link);
      link.click();
    },
    open: (c) => {
      const open = () => window.open(c.url, '_blank', c.features || '');
      if (c.gesture) return clickable(c, open);
      reply(c, {});
      open();
    },
    title: (c) => { document.title = c.title; reply(c, state()); },
    call: (c) => {
      if (c.from === 'foreign') {
        const frame = document.createElement('iframe');
        frame.src = driver + '/frame.html#' + encodeURIComponent(JSON.stringify(c));
        frame.style.cssText = 'width:10px;height:10px;border:0';
        document.body.appendChild(frame);
        return;
      }
      if (c.gesture) return clickable(c, () => invoke(c));
      invoke(c);
    },
    alert: (c) => { reply(c, {}); setTimeout(() => alert(c.message), 0); },
    permission: (c) => navigator.geolocation.getCurrentPosition(
        () => reply(c, {as: c.as, granted: true}),
        // Only PERMISSION_DENIED (1) is a refusal: without a location source a granted request
        // ends in POSITION_UNAVAILABLE.
        (error) => reply(c, {as: c.as, granted: error.code !== 1, code: error.code}),
        {timeout: 10000}),
    notify: (c) => Notification.requestPermission().then((answer) => {
      new Notification(c.title);
      reply(c, {permission: answer});
    }, (error) => reply(c, {error: String(error)})),
    download: (c) => {
      const link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob([c.content], {type: 'application/octet-stream'}));
      link.download = c.name;
      if (c.gesture) return arm(link, c);
      reply(c, {});
      document.body.appendChild(link);
      link.click();
    },
  };

  const poll = () => {
    if (!live) return;
    fetch(`${driver}/next?id=${id}`)
        .then((answer) => (answer.status === 200 ? answer.json() : null))
        .then((command) => {
          if (command && live) {
            try { commands[command.op](command); } catch (error) {
              reply(command, {error: String(error)});
            }
          }
          poll();
        }, () => setTimeout(poll, 200));
  };

  fetch('probe-driver.json').then((answer) => (answer.ok ? answer.json() : null)).then((found) => {
    if (!found) return;
    driver = found.url;
    addEventListener('pageshow', (event) => {
      live = true;
      report(event.persisted ? 'shown again' : 'load');
      if (event.persisted) poll();
    });
    addEventListener('pagehide', () => {
      live = false;
      navigator.sendBeacon(`${driver}/state`, JSON.stringify({id, kind, event: 'gone'}));
    });
    addEventListener('resize', () => report('resize'));
    new MutationObserver(() => report('title')).observe(
        document.querySelector('title') || document.head,
        {childList: true, characterData: true, subtree: true});
    if (document.readyState === 'complete') report('load');
    poll();
  }, () => {});
})();
