'use strict';
// The page follows the program through /api/v1/events; every change it shows comes from there, so a
// tap's result is what the program did, not what the page hoped.
(() => {
  const api = '/api/v1';
  const $ = (id) => document.getElementById(id);
  const outputs = new Map(); // number -> {object, element}
  let events = null;
  let retry = null;
  let retryDelay = 1000;
  let linkWorking = true;
  let editing = 0;
  let logTimer = null;
  let quiet = null; // a stream opened but silent
  let polling = null;
  let streamAgain = null;

  const show = (el, text) => { el.textContent = text; el.hidden = !text; };

  async function call(method, path, body) {
    const init = { method, headers: {}, cache: 'no-store', credentials: 'same-origin' };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    let response;
    try {
      response = await fetch(api + path, init);
    } catch (e) {
      lost();
      throw new Error('Sorvikuga ei saa ühendust.');
    }
    if (response.status === 401 && path !== '/login') {
      loggedOut();
      throw new Error('Logi uuesti sisse.');
    }
    return response;
  }

  // The program's own refusal text where it gave one.
  async function refusal(response, fallback) {
    try {
      const body = await response.json();
      if (body && typeof body.error === 'string' && body.error) return body.error;
    } catch (e) { /* no JSON: the fallback */ }
    return fallback;
  }

  async function json(method, path, body) {
    const response = await call(method, path, body);
    if (!response.ok) throw new Error(await refusal(response, 'Sorvik ei täitnud käsku (' + response.status + ').'));
    return response.status === 204 ? null : response.json();
  }

  // --- login ---------------------------------------------------------------------------------------
  function loggedOut() {
    stopEvents();
    closeTimes();
    $('juhtimine').hidden = true;
    $('logivalja').hidden = true;
    $('sisselogimine').hidden = false;
    show($('uhendus'), '');
    $('parool').focus();
  }

  $('loginvorm').addEventListener('submit', async (e) => {
    e.preventDefault();
    const button = $('logisisse');
    button.disabled = true;
    show($('loginviga'), '');
    try {
      const response = await call('POST', '/login', { password: $('parool').value });
      if (response.status === 204) {
        $('parool').value = '';
        await start();
      } else if (response.status === 429) {
        show($('loginviga'), await refusal(response, 'Liiga palju valesid paroole. Proovi minuti pärast uuesti.'));
      } else if (response.status === 401) {
        show($('loginviga'), await refusal(response, 'Vale parool.'));
        $('parool').select();
      } else {
        show($('loginviga'), await refusal(response, 'Sisselogimine ebaõnnestus (' + response.status + ').'));
      }
    } catch (err) {
      show($('loginviga'), err.message);
    } finally {
      button.disabled = false;
    }
  });

  // --- outputs -------------------------------------------------------------------------------------
  // the words of sorvik --status
  function stateText(o) {
    const state = o.mode === 'strobe' ? 'vilgub' : o.on ? 'sees' : 'väljas';
    return state + ', ' + (o.control === 'automatic' ? 'kella järgi' : 'käsitsi');
  }

  function paint(o) {
    let entry = outputs.get(o.number);
    if (!entry) {
      const element = $('valjund').content.firstElementChild.cloneNode(true);
      element.querySelector('.switch').addEventListener('click', () => toggle(o.number));
      element.querySelector('.auto').addEventListener('click', () => autoToggle(o.number));
      element.querySelector('.edit').addEventListener('click', () => openTimes(o.number));
      entry = { element };
      outputs.set(o.number, entry);
      const list = $('valjundid');
      const after = [...outputs.keys()].filter((n) => n > o.number).sort((a, b) => a - b)[0];
      list.insertBefore(element, after ? outputs.get(after).element : null);
    }
    entry.object = o;
    const el = entry.element;
    const name = (o.name || '').trim() || 'Relee ' + o.number;
    el.classList.toggle('on', !!o.on);
    el.classList.toggle('automatic', o.control === 'automatic');
    el.classList.toggle('strobe', o.mode === 'strobe');
    el.dataset.number = o.number;
    el.dataset.on = o.on ? '1' : '0';
    el.querySelector('.name').textContent = name;
    el.querySelector('.what').textContent = stateText(o) + (linkWorking ? '' : ' (pole kinnitatud)');
    const sw = el.querySelector('.switch');
    sw.title = 'Väljundi sisse/välja lülitamine';
    sw.setAttribute('aria-label', name + ': ' + stateText(o) + '. ' + (o.on ? 'Lülita välja' : 'Lülita sisse'));
    const auto = el.querySelector('.auto');
    auto.setAttribute('aria-pressed', o.control === 'automatic' ? 'true' : 'false');
    el.querySelector('.edit').setAttribute('aria-label', 'Ajad: ' + name);
    if (editing === o.number) $('ajadpealkiri').textContent = 'Aegade seadmine: ' + name;
  }

  async function act(promise) {
    show($('viga'), '');
    try {
      const answer = await promise;
      for (const o of Array.isArray(answer) ? answer : [answer])
        if (o && typeof o.number === 'number') paint(o);
    } catch (err) {
      show($('viga'), err.message);
    }
  }

  const toggle = (n) => act(json('POST', '/outputs/' + n, { on: !outputs.get(n).object.on }));
  const autoToggle = (n) => act(json('POST', '/outputs/' + n,
    { control: outputs.get(n).object.control === 'automatic' ? 'manual' : 'automatic' }));
  $('stop').addEventListener('click', () => act(json('POST', '/all-off')));

  // --- status and log ------------------------------------------------------------------------------
  function paintStatus(s) {
    if (!s) return;
    const link = s.port;
    if (link && typeof link.working === 'boolean') {
      linkWorking = link.working;
      $('valjundid').classList.toggle('unconfirmed', !linkWorking);
      const port = $('port');
      port.className = linkWorking ? '' : 'bad';
      port.textContent = linkWorking
        ? 'Port ' + link.number + ' töötab' + (link.device ? ' (' + link.device + ')' : '')
        : 'Releed ei saa juhtida: ' + [link.device, link.problem].filter(Boolean).join(': ');
      for (const entry of outputs.values()) paint(entry.object);
    }
    if (typeof s.mailControl === 'boolean') $('post').textContent = s.mailControl ? 'sees' : 'väljas';
    if (Array.isArray(s.next)) paintNext(s.next);
    if (s.version) $('versioon').textContent = s.version;
  }

  function paintNext(next) {
    const dd = $('jargmised');
    dd.textContent = '';
    if (!next.length) { dd.textContent = 'pole'; return; }
    const ul = document.createElement('ul');
    for (const n of next) {
      const li = document.createElement('li');
      const o = outputs.get(n.number);
      const name = o ? ((o.object.name || '').trim() || 'Relee ' + n.number) : 'Väljund ' + n.number;
      li.textContent = name + ': ' + (n.on ? 'sisse ' : 'välja ') + momentText(n.at);
      ul.appendChild(li);
    }
    dd.appendChild(ul);
  }

  // the program's own forms: DD.MM.YYYY HH:MM:SS, in the program's time zone as the moment carries it
  function momentText(at) {
    const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}:\d{2}:\d{2})/.exec(at || '');
    return m ? m[3] + '.' + m[2] + '.' + m[1] + ' ' + m[4] : at || '';
  }

  async function readLog() {
    try {
      const response = await call('GET', '/log?lines=20');
      if (response.ok) $('logi').textContent = await response.text();
    } catch (e) { /* the banner says why */ }
  }
  // log lines follow changes, a moment later and once for a burst
  function logSoon() {
    clearTimeout(logTimer);
    logTimer = setTimeout(readLog, 1500);
  }
  $('loelogi').addEventListener('click', readLog);

  $('logivalja').addEventListener('click', async () => {
    try { await call('POST', '/logout'); } catch (e) { /* gone either way */ }
    loggedOut();
  });

  // --- switching times -----------------------------------------------------------------------------
  const slotCount = 10;
  function buildSlots() {
    const box = $('pesad');
    for (let k = 1; k <= slotCount; ++k) {
      const fs = document.createElement('fieldset');
      fs.className = 'slot';
      const legend = document.createElement('legend');
      legend.textContent = 'Lülitumine ' + k;
      fs.appendChild(legend);
      for (const [side, label] of [['on', 'Sisse:'], ['off', 'Välja:']]) {
        const row = document.createElement('div');
        row.className = 'side ' + side;
        const span = document.createElement('span');
        span.textContent = label;
        // the program's own forms as typed, not the browser's pickers, whose forms follow its language
        const input = (name, placeholder, what) => {
          const i = document.createElement('input');
          i.type = 'text'; i.inputMode = 'numeric'; i.name = name + k; i.placeholder = placeholder;
          i.autocomplete = 'off'; i.maxLength = 10;
          i.setAttribute('aria-label', 'Lülitumine ' + k + ', ' + (side === 'on' ? 'sisse' : 'välja') + ', ' + what);
          return i;
        };
        const time = input(side + 'Time', 'HH:MM:SS', 'kellaaeg');
        const date = input(side + 'Date', 'PP.KK.AAAA', 'kuupäev (tühi: iga päev)');
        row.append(span, time, date);
        fs.appendChild(row);
      }
      box.appendChild(fs);
    }
  }

  function field(k, name) { return $('ajavorm').elements[name + k]; }

  async function openTimes(n) {
    show($('ajaviga'), '');
    try {
      const t = await json('GET', '/outputs/' + n + '/times');
      editing = n;
      $('igapaev').checked = !!t.daily;
      const slots = t.slots || [];
      for (let k = 1; k <= slotCount; ++k) {
        const slot = slots[k - 1] || {};
        for (const side of ['on', 'off']) {
          const v = slot[side] || {};
          field(k, side + 'Time').value = v.time || '';
          field(k, side + 'Date').value = v.date || '';
        }
      }
      paint(outputs.get(n).object);
      $('ajad').hidden = false;
      $('ajad').scrollIntoView({ block: 'start' });
      field(1, 'onTime').focus();
    } catch (err) {
      show($('viga'), err.message);
    }
  }

  $('ajavorm').addEventListener('submit', async (e) => {
    e.preventDefault();
    show($('ajaviga'), '');
    // a slot with neither time is free; one side alone goes as it is, and the program says what is missing
    const side = (k, name) => {
      const time = field(k, name + 'Time').value.trim();
      const date = field(k, name + 'Date').value.trim();
      return time || date ? { time, date: date || null } : null;
    };
    const slots = [];
    for (let k = 1; k <= slotCount; ++k) {
      const on = side(k, 'on'), off = side(k, 'off');
      slots.push(on || off ? { on, off } : null);
    }
    try {
      await json('PUT', '/outputs/' + editing + '/times', { daily: $('igapaev').checked, slots });
      closeTimes();
    } catch (err) {
      show($('ajaviga'), err.message);
    }
  });
  function closeTimes() {
    $('ajad').hidden = true;
    editing = 0;
  }
  $('ajadunusta').addEventListener('click', closeTimes);

  // --- live state ----------------------------------------------------------------------------------
  function lost() {
    show($('uhendus'), 'Ühendus Sorvikuga katkes: näidatud olekud ei pruugi enam kehtida. Proovin uuesti…');
    document.body.classList.add('lost');
  }
  function found() {
    show($('uhendus'), '');
    document.body.classList.remove('lost');
  }

  function stopEvents() {
    for (const t of [retry, quiet, streamAgain]) clearTimeout(t);
    clearInterval(polling);
    retry = quiet = streamAgain = polling = null;
    if (events) { events.close(); events = null; }
  }

  // The stream starts with the state of every output. When nothing comes, something on the way holds
  // it back (a buffering proxy): the page asks once a second instead, and tries the stream again later.
  function heard() {
    clearTimeout(quiet);
    quiet = null;
    document.body.dataset.live = 'stream';
  }
  function streamHeldBack() {
    stopEvents();
    document.body.dataset.live = 'poll';
    polling = setInterval(async () => {
      try {
        const [list, status] = await Promise.all([json('GET', '/outputs'), json('GET', '/status')]);
        for (const o of list) paint(o);
        paintStatus(status);
        found();
      } catch (e) { /* call() has said what is wrong */ }
    }, 1000);
    streamAgain = setTimeout(followEvents, 30000);
  }

  function followEvents() {
    stopEvents();
    events = new EventSource(api + '/events');
    // the stream starts with the present state, so what changed while it was away comes with it
    events.addEventListener('open', () => {
      retryDelay = 1000;
      found();
      readLog();
      clearTimeout(quiet);
      quiet = setTimeout(streamHeldBack, 3000);
    });
    events.addEventListener('output', (e) => { heard(); paint(JSON.parse(e.data)); logSoon(); });
    events.addEventListener('status', (e) => { heard(); paintStatus(JSON.parse(e.data)); logSoon(); });
    events.addEventListener('error', () => {
      lost();
      // EventSource retries by itself after a cut, but gives up after a refusal (a lost login, a restart):
      // then the page retries, and a login that is gone shows the form.
      if (events && events.readyState === EventSource.CLOSED) {
        events.close();
        events = null;
        retry = setTimeout(async () => {
          try {
            await json('GET', '/outputs');
            followEvents();
          } catch (e) {
            if (!$('sisselogimine').hidden) return;
            retryDelay = Math.min(retryDelay * 2, 10000);
            followEvents();
          }
        }, retryDelay);
      }
    });
  }

  async function resync() {
    const [list, status] = await Promise.all([json('GET', '/outputs'), json('GET', '/status')]);
    for (const o of list) paint(o);
    paintStatus(status);
    readLog();
  }

  async function start() {
    $('sisselogimine').hidden = true;
    show($('loginviga'), '');
    await resync();
    $('juhtimine').hidden = false;
    $('logivalja').hidden = false;
    followEvents();
  }

  // A program that is not there yet is waited for; a login that is missing shows the form.
  async function boot() {
    try {
      await start();
    } catch (err) {
      if (!$('sisselogimine').hidden) return;
      lost();
      retry = setTimeout(boot, retryDelay);
      retryDelay = Math.min(retryDelay * 2, 10000);
    }
  }

  buildSlots();
  boot();
})();
