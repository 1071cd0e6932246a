// Korvane Remote: a phone controller in the browser. It speaks the receiver's phone datagrams, one per
// binary WebSocket message, and follows the same rules as the phone app: hello now and then, one
// owner at a time, take-over on request, faders that touch, move and release.
'use strict';

(() => {
  const ja = (navigator.language || '').toLowerCase().startsWith('ja');
  const T = ja ? {
    title: 'Korvane リモート',
    connecting: '接続中…',
    connected: '接続済み',
    busyBadge: '他の端末が操作中',
    tracks: 'トラック',
    tracksTitle: 'セッションのトラック',
    tracksEmpty: 'トラック一覧はまだありません。Pro Tools と接続すると表示されます。',
    autoTitle: 'オートメーション',
    pan: 'パン',
    busyTitle: '別の端末が操作中です',
    busyBody: 'このレシーバーは今、別の iPhone / iPad かブラウザが操作しています。引き継ぐと、その端末からは操作できなくなります。',
    takeOver: '引き継ぐ',
    goneTitle: 'レシーバーに接続できません',
    goneBody: 'コンピューターで Korvane Receiver が動いているか、この端末が同じネットワークにあるか確かめてください。つながり次第、このページは自動で再接続します。',
    staleTitle: 'このアドレスは使えなくなりました',
    staleBody: 'レシーバーが新しいペアリングコードで起動し直しました。レシーバーのウィンドウに表示される新しいアドレスを開くか、QR コードを読み取ってください。',
    retry: '再試行',
    noTokenTitle: 'ペアリングコードがありません',
    noTokenBody: 'レシーバーのウィンドウに表示されるアドレス（または QR コード）からこのページを開いてください。',
    fullTitle: 'ブラウザが多すぎます',
    fullBody: 'レシーバーに接続しているブラウザが多すぎます。使っていないタブを閉じてから再試行してください。',
    modes: ['トリム', 'ラッチ', 'リード', 'オフ', 'ライト', 'タッチ'],
    modeShort: { 0: '—', 1: 'リード', 2: 'タッチ', 3: 'ラッチ', 4: 'ライト', 5: 'オフ' },
    trim: 'T',
    playing: '再生中',
    recording: '録音中',
  } : {
    title: 'Korvane Remote',
    connecting: 'Connecting…',
    connected: 'Connected',
    busyBadge: 'Another phone is in control',
    tracks: 'Tracks',
    tracksTitle: 'Session tracks',
    tracksEmpty: 'No track list yet. It appears once Pro Tools is connected.',
    autoTitle: 'Automation',
    pan: 'Pan',
    busyTitle: 'Another phone is in control',
    busyBody: 'Another iPhone, iPad or browser is driving this receiver right now. Taking over stops that one from controlling it.',
    takeOver: 'Take over',
    goneTitle: "Can't reach the receiver",
    goneBody: 'Check that Korvane Receiver is running on the computer and that this device is on the same network. This page reconnects by itself as soon as it can.',
    staleTitle: 'This address no longer works',
    staleBody: "The receiver has started again with a new pairing code. Open the new address shown in the receiver's window, or scan its QR code.",
    retry: 'Try again',
    noTokenTitle: 'No pairing code',
    noTokenBody: "Open this page from the address (or the QR code) shown in the receiver's window.",
    fullTitle: 'Too many browsers',
    fullBody: 'Too many browsers are connected to the receiver. Close the tabs you do not use, then try again.',
    modes: ['Trim', 'Latch', 'Read', 'Off', 'Write', 'Touch'],
    modeShort: { 0: '—', 1: 'Read', 2: 'Touch', 3: 'Latch', 4: 'Write', 5: 'Off' },
    trim: 'T',
    playing: 'Playing',
    recording: 'Recording',
  };
  document.documentElement.lang = ja ? 'ja' : 'en';
  document.title = T.title;

  const $ = (id) => document.getElementById(id);
  const pairing = new URLSearchParams(location.search).get('t') || '';

  // One token per tab (kept across reloads of that tab), so a reloaded page reclaims ownership at
  // once while a second tab stays a second phone.
  function phoneToken() {
    let text = sessionStorage.getItem('korvanePhoneToken');
    if (!/^[0-9a-f]{16}$/.test(text || '') || /^0+$/.test(text)) {
      const bytes = new Uint8Array(8);
      do { crypto.getRandomValues(bytes); } while (bytes.every((b) => b === 0));
      text = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
      sessionStorage.setItem('korvanePhoneToken', text);
    }
    return text.match(/../g).map((h) => parseInt(h, 16));
  }
  const token = phoneToken();

  // ---- What the receiver has told us ------------------------------------------------------------
  const MAX = 16;
  const state = {
    winW: 8,
    names: Array(MAX).fill(''),
    fullNames: Array(MAX).fill(''),
    colors: Array(MAX).fill(null),
    faders: Array(MAX).fill(0),
    mute: Array(MAX).fill(0), solo: Array(MAX).fill(0), rec: Array(MAX).fill(0),
    select: Array(MAX).fill(0), inputMon: Array(MAX).fill(0),
    auto: Array(MAX).fill(0),
    pan: [Array(MAX).fill(6), Array(MAX).fill(11)],
    panCentre: [Array(MAX).fill(1), Array(MAX).fill(0)],
    panRight: false,
    meters: Array(MAX * 2).fill(0),
    bankPos: 65535, trackCount: 0,
    playing: false, recording: false,
    rows: [],
  };
  const held = Array(MAX).fill(false);  // faders under a finger: no echo while held

  // ---- Link ------------------------------------------------------------------------------------
  let ws = null;
  let link = 'connecting';  // connecting | owner | busy | gone | stale | notoken | full
  let retryDelay = 500;
  let retryTimer = 0;
  let helloTimer = 0;
  let lastHeard = 0;

  function send(bytes) {
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(new Uint8Array(bytes));
  }
  const hello = () => send([1, 0, ...token]);

  function connect() {
    clearTimeout(retryTimer);
    if (!pairing) { setLink('notoken'); return; }
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(`${scheme}//${location.host}/ws?t=${encodeURIComponent(pairing)}`);
    socket.binaryType = 'arraybuffer';
    ws = socket;
    let opened = false;
    socket.onopen = () => {
      opened = true;
      retryDelay = 500;
      hello();
      clearInterval(helloTimer);
      // Well inside the receiver's six-second liveness window.
      helloTimer = setInterval(hello, 2000);
    };
    socket.onmessage = (event) => receive(new Uint8Array(event.data));
    socket.onclose = () => {
      if (ws !== socket) return;
      ws = null;
      clearInterval(helloTimer);
      releaseAllHeld();
      if (opened) { setLink('connecting'); scheduleRetry(); return; }
      diagnose();
    };
  }

  // Why the socket did not open: the receiver is away, or it no longer knows this address.
  async function diagnose() {
    try {
      const answer = await fetch(`/check?t=${encodeURIComponent(pairing)}`, { cache: 'no-store' });
      if (answer.status === 403 || answer.status === 429) { setLink('stale'); return; }
      setLink(answer.ok ? 'full' : 'gone');
    } catch (e) {
      setLink('gone');
    }
    scheduleRetry();
  }

  function scheduleRetry() {
    if (link === 'stale' || link === 'notoken') return;  // retrying a dead token only draws refusals
    clearTimeout(retryTimer);
    retryTimer = setTimeout(connect, retryDelay);
    retryDelay = Math.min(retryDelay * 2, 5000);
  }

  function setLink(next) {
    link = next;
    renderLink();
  }

  // ---- Datagrams from the receiver ---------------------------------------------------------------
  const decoder = new TextDecoder();
  const be16 = (b, i) => (b[i] << 8) | b[i + 1];

  function receive(b) {
    if (b.length < 2 || b[0] !== 1) return;
    lastHeard = performance.now();
    const type = b[1];
    if (type === 0x7D) { if (link !== 'busy') setLink('busy'); return; }
    if (link !== 'owner' && type !== 17) setLink('owner');
    switch (type) {
      case 0x7F: break;
      case 16: if (b.length >= 7 && b[2] < MAX) { state.names[b[2]] = decoder.decode(b.subarray(3, 7)).trim(); dirty.strips = true; } break;
      case 17: for (let i = 0; i < b.length - 2 && i < MAX * 2; i++) state.meters[i] = b[2 + i]; dirty.meters = true; break;
      case 18: if (b.length >= 5 && b[2] < MAX && !held[b[2]]) { state.faders[b[2]] = be16(b, 3) / 16383; dirty.faders = true; } break;
      case 19: for (let s = 0; s < MAX && 2 + 3 * s + 2 < b.length; s++) {
        state.mute[s] = b[2 + 3 * s]; state.solo[s] = b[3 + 3 * s]; state.rec[s] = b[4 + 3 * s];
      } dirty.strips = true; break;
      case 20: if (b.length >= 6 && b[2] < MAX && b[3] < 2) { state.pan[b[3]][b[2]] = b[4]; state.panCentre[b[3]][b[2]] = b[5]; dirty.strips = true; } break;
      case 21: if (b.length >= 3) { state.panRight = b[2] !== 0; dirty.strips = true; } break;
      case 22: if (b.length >= 7) {
        state.bankPos = be16(b, 2); state.trackCount = be16(b, 4);
        const w = b[6] === 16 ? 16 : 8;
        if (w !== state.winW) { state.winW = w; buildStrips(); }
        dirty.strips = true; dirty.tracks = true;
      } break;
      case 23: for (let s = 0; s < MAX && 2 + s < b.length; s++) state.select[s] = b[2 + s]; dirty.strips = true; break;
      case 24: if (b.length >= 4 && b[2] < MAX) { state.fullNames[b[2]] = decoder.decode(b.subarray(4, 4 + b[3])); dirty.strips = true; } break;
      case 25: for (let s = 0; s < MAX && 2 + 4 * s + 3 < b.length; s++) {
        const o = 2 + 4 * s;
        state.colors[s] = b[o] ? `rgb(${b[o + 1]},${b[o + 2]},${b[o + 3]})` : null;
      } dirty.strips = true; break;
      case 26: for (let s = 0; s < MAX && 2 + s < b.length; s++) state.inputMon[s] = b[2 + s]; dirty.strips = true; break;
      case 27: readTrackRow(b); break;
      case 28: for (let s = 0; s < MAX && 2 + s < b.length; s++) state.auto[s] = b[2 + s]; dirty.strips = true; break;
      case 29: if (b.length >= 4) { state.playing = !!b[2]; state.recording = !!b[3]; dirty.bar = true; } break;
      default: break;  // 30, 31 and anything newer: nothing to show here
    }
    schedule();
  }

  function readTrackRow(b) {
    if (b.length < 18) return;
    const index = be16(b, 2);
    const n = b[16];
    if (b.length < 18 + n) return;
    const row = {
      index,
      color: b[10] ? `rgb(${b[11]},${b[12]},${b[13]})` : null,
      mute: b[7], solo: b[8], rec: b[9],
      name: decoder.decode(b.subarray(17, 17 + n)),
    };
    state.rows[index] = row;
    dirty.tracks = true;
  }

  // ---- Drawing, at most once a frame -------------------------------------------------------------
  const dirty = { strips: true, faders: true, meters: true, bar: true, tracks: true };
  let frameQueued = false;
  function schedule() {
    if (frameQueued) return;
    frameQueued = true;
    requestAnimationFrame(() => { frameQueued = false; render(); });
  }

  const strips = [];
  const stripsBox = $('strips');

  function button(cls, text, onPress) {
    const el = document.createElement('button');
    el.className = cls;
    el.textContent = text;
    el.addEventListener('click', onPress);
    return el;
  }

  function buildStrips() {
    stripsBox.textContent = '';
    strips.length = 0;
    stripsBox.classList.toggle('wide', state.winW === 16);
    for (let s = 0; s < state.winW; s++) strips.push(buildStrip(s));
    Object.keys(dirty).forEach((k) => { dirty[k] = true; });
  }

  function buildStrip(s) {
    const el = document.createElement('div');
    el.className = 'strip';
    el.dataset.strip = s;
    const colour = document.createElement('div');
    colour.className = 'colour';
    const name = document.createElement('div');
    name.className = 'name';
    const auto = button('auto', '', () => openAutoSheet(s));
    const pan = document.createElement('input');
    pan.type = 'range'; pan.min = 1; pan.max = 11; pan.step = 1; pan.className = 'pan';
    pan.setAttribute('aria-label', `${T.pan} ${s + 1}`);
    pan.addEventListener('change', () => send([1, 9, s, Number(pan.value)]));
    const row1 = document.createElement('div'); row1.className = 'keys';
    const mute = button('key mute', 'M', () => send([1, 4, s]));
    const solo = button('key solo', 'S', () => send([1, 5, s]));
    row1.append(mute, solo);
    const row2 = document.createElement('div'); row2.className = 'keys';
    const rec = button('key rec', 'R', () => send([1, 6, s]));
    const sel = button('key sel', 'SEL', () => send([1, 13, s]));
    row2.append(rec, sel);
    const body = document.createElement('div'); body.className = 'body';
    const fader = document.createElement('div');
    fader.className = 'fader';
    fader.setAttribute('role', 'slider');
    fader.setAttribute('aria-valuemin', 0);
    fader.setAttribute('aria-valuemax', 16383);
    const cap = document.createElement('div'); cap.className = 'cap';
    fader.append(cap);
    const meter = document.createElement('canvas'); meter.className = 'meter'; meter.width = 14; meter.height = 200;
    body.append(fader, meter);
    const number = document.createElement('div'); number.className = 'number'; number.textContent = s + 1;
    el.append(colour, name, auto, pan, row1, row2, body, number);
    stripsBox.append(el);
    attachFader(s, fader);
    return { el, colour, name, auto, pan, mute, solo, rec, sel, fader, cap, meter, number };
  }

  // A fader follows the finger by how far it moved, not by where it landed, so touching it never
  // makes it jump. Touch, moves at most once a frame, release on lift.
  function attachFader(s, fader) {
    let startY = 0, startValue = 0, pending = null, activeTouch = null;
    const travel = () => Math.max(fader.clientHeight - 44, 40);
    const begin = (y) => {
      held[s] = true;
      startY = y; startValue = state.faders[s];
      send([1, 2, s]);
      fader.classList.add('held');
    };
    const move = (y) => {
      const value = Math.min(1, Math.max(0, startValue + (startY - y) / travel()));
      state.faders[s] = value;
      dirty.faders = true; schedule();
      if (pending === null) requestAnimationFrame(flush);
      pending = value;
    };
    const flush = () => {
      if (pending === null) return;
      const v = Math.floor(pending * 16383);
      pending = null;
      send([1, 1, s, v >> 8, v & 0xFF]);
    };
    const end = () => {
      if (!held[s]) return;
      flush();
      held[s] = false;
      send([1, 3, s]);
      fader.classList.remove('held');
    };
    fader.addEventListener('touchstart', (e) => {
      e.preventDefault();
      if (activeTouch !== null) return;
      const t = e.changedTouches[0];
      activeTouch = t.identifier;
      begin(t.clientY);
    }, { passive: false });
    fader.addEventListener('touchmove', (e) => {
      e.preventDefault();
      for (const t of e.changedTouches) if (t.identifier === activeTouch) move(t.clientY);
    }, { passive: false });
    const lift = (e) => {
      for (const t of e.changedTouches) {
        if (t.identifier === activeTouch) { activeTouch = null; end(); }
      }
    };
    fader.addEventListener('touchend', lift);
    fader.addEventListener('touchcancel', lift);
    fader.addEventListener('mousedown', (e) => {
      e.preventDefault();
      begin(e.clientY);
      const onMove = (m) => move(m.clientY);
      const onUp = () => { window.removeEventListener('mousemove', onMove); window.removeEventListener('mouseup', onUp); end(); };
      window.addEventListener('mousemove', onMove);
      window.addEventListener('mouseup', onUp);
    });
    fader.releaseHeld = end;
  }

  function releaseAllHeld() {
    held.fill(false);
    strips.forEach((st) => st.fader.classList.remove('held'));
  }

  function modeText(code) {
    const base = T.modeShort[code & 7] || T.modeShort[0];
    return (code & 8 ? T.trim + ' ' : '') + base;
  }

  function ledClass(el, code) {
    el.classList.toggle('on', code === 1);
    el.classList.toggle('blink', code === 2);
  }

  function render() {
    if (dirty.strips) {
      dirty.strips = false;
      const side = state.panRight ? 1 : 0;
      strips.forEach((st, s) => {
        const name = state.fullNames[s] || state.names[s];
        st.name.textContent = name || '—';
        st.name.classList.toggle('empty', !name);
        st.colour.style.background = state.colors[s] || 'transparent';
        st.auto.textContent = modeText(state.auto[s]);
        st.auto.dataset.mode = state.auto[s];
        if (document.activeElement !== st.pan) st.pan.value = Math.max(1, Math.min(11, state.pan[side][s] || 6));
        st.pan.dataset.ring = state.pan[side][s];
        ledClass(st.mute, state.mute[s]);
        ledClass(st.solo, state.solo[s]);
        ledClass(st.rec, state.rec[s]);
        ledClass(st.sel, state.select[s] ? 1 : 0);
        st.mute.dataset.led = state.mute[s];
        st.solo.dataset.led = state.solo[s];
        st.rec.dataset.led = state.rec[s];
        st.sel.dataset.led = state.select[s];
      });
      $('panHalf').textContent = `${T.pan} ${state.panRight ? 'R' : 'L'}`;
      dirty.bar = true;
    }
    if (dirty.faders) {
      dirty.faders = false;
      strips.forEach((st, s) => {
        const v = state.faders[s];
        const room = Math.max(st.fader.clientHeight - 44, 0);
        st.cap.style.transform = `translateY(${Math.round((1 - v) * room)}px)`;
        st.fader.setAttribute('aria-valuenow', Math.floor(v * 16383));
      });
    }
    if (dirty.meters) {
      dirty.meters = false;
      strips.forEach((st, s) => drawMeter(st.meter, state.meters[2 * s], state.meters[2 * s + 1]));
    }
    if (dirty.bar) {
      dirty.bar = false;
      const first = state.bankPos === 65535 ? null : state.bankPos + 1;
      $('bankPos').textContent = first === null ? '' :
        `${first}–${Math.min(first + state.winW - 1, Math.max(state.trackCount, first))} / ${state.trackCount}`;
      $('bankPos').dataset.position = state.bankPos;
      // Session track numbers once the bank position is known, strip numbers until then.
      strips.forEach((st, s) => { st.number.textContent = first === null ? s + 1 : first + s; });
      $('transport').textContent = state.recording ? `● ${T.recording}` : state.playing ? `▶ ${T.playing}` : '';
    }
    if (dirty.tracks) {
      dirty.tracks = false;
      if (!$('trackSheet').hidden) renderTracks();
    }
  }

  function drawMeter(canvas, left, right) {
    const rect = canvas.getBoundingClientRect();
    const h = Math.max(Math.round(rect.height), 20);
    if (canvas.height !== h) canvas.height = h;
    const g = canvas.getContext('2d');
    g.clearRect(0, 0, canvas.width, h);
    [left, right].forEach((level, i) => {
      const steps = Math.max(0, Math.min(12, level));
      for (let k = 0; k < 12; k++) {
        const y = h - (k + 1) * (h / 12);
        g.fillStyle = k < steps ? (k >= 11 ? '#ff4d4d' : k >= 9 ? '#ffc94d' : '#4dd17a') : '#2a2e35';
        g.fillRect(i * 7, y + 1, 6, h / 12 - 2);
      }
    });
    canvas.dataset.levels = `${left},${right}`;
  }

  // ---- Sheets: track list and automation mode ------------------------------------------------------
  function renderTracks() {
    const list = $('trackList');
    list.textContent = '';
    const rows = state.rows.filter(Boolean);
    $('tracksEmpty').hidden = rows.length > 0;
    const inBank = (i) => state.bankPos !== 65535 && i >= state.bankPos && i < state.bankPos + state.winW;
    for (const row of rows) {
      const item = document.createElement('li');
      const jump = document.createElement('button');
      jump.className = 'track' + (inBank(row.index) ? ' here' : '');
      jump.dataset.index = row.index;
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.style.background = row.color || 'transparent';
      const label = document.createElement('span');
      label.textContent = `${row.index + 1}  ${row.name}`;
      jump.append(swatch, label);
      jump.addEventListener('click', () => {
        send([1, 11, row.index >> 8, row.index & 0xFF]);
        $('trackSheet').hidden = true;
      });
      item.append(jump);
      list.append(item);
    }
  }

  let autoStrip = 0;
  function openAutoSheet(s) {
    autoStrip = s;
    $('autoTitle').textContent = `${T.autoTitle} — ${s + 1}`;
    $('autoSheet').hidden = false;
  }
  T.modes.forEach((label, port) => {
    $('autoChoices').append(button('choice', label, () => {
      send([1, 15, autoStrip, port]);
      $('autoSheet').hidden = true;
    }));
  });

  // ---- Connection status and the screens that explain it -----------------------------------------
  function renderLink() {
    const notice = {
      busy: [T.busyTitle, T.busyBody, T.takeOver],
      gone: [T.goneTitle, T.goneBody, null],
      stale: [T.staleTitle, T.staleBody, T.retry],
      notoken: [T.noTokenTitle, T.noTokenBody, null],
      full: [T.fullTitle, T.fullBody, T.retry],
    }[link];
    $('notice').hidden = !notice;
    document.body.dataset.link = link;
    if (notice) {
      $('noticeTitle').textContent = notice[0];
      $('noticeBody').textContent = notice[1];
      $('noticeAction').hidden = !notice[2];
      $('noticeAction').textContent = notice[2] || '';
    }
    $('dot').className = link === 'owner' ? 'ok' : link === 'connecting' ? 'wait' : 'bad';
    $('statusText').textContent = link === 'owner' ? T.connected : link === 'busy' ? T.busyBadge : T.connecting;
  }

  $('noticeAction').addEventListener('click', () => {
    if (link === 'busy') {
      send([1, 37]);
      hello();
      return;
    }
    retryDelay = 500;
    setLink('connecting');
    connect();
  });
  $('tracksButton').textContent = T.tracks;
  $('tracksTitle').textContent = T.tracksTitle;
  $('tracksEmpty').textContent = T.tracksEmpty;
  $('tracksButton').addEventListener('click', () => { $('trackSheet').hidden = false; renderTracks(); });
  $('tracksClose').addEventListener('click', () => { $('trackSheet').hidden = true; });
  $('autoClose').addEventListener('click', () => { $('autoSheet').hidden = true; });
  document.querySelectorAll('#moves .move').forEach((el) => {
    el.addEventListener('click', () => send([1, 10, Number(el.dataset.port)]));
  });
  $('panHalf').addEventListener('click', () => send([1, 8]));
  window.addEventListener('resize', () => { dirty.faders = true; dirty.meters = true; schedule(); });
  // A page brought back from the background reconnects at once instead of waiting out its back-off.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && !ws && link !== 'stale' && link !== 'notoken') connect();
  });

  buildStrips();
  renderLink();
  render();
  connect();
})();
