// The browser remote in a real browser: Debian's Chromium headless, driven over the DevTools protocol,
// against the receiver with the simulated Pro Tools on a private JACK server. Touch a fader, move one
// in "Pro Tools", press mute, watch meters, jump from the track list, compete with a UDP phone, and
// the three failures the page explains. Screenshots in both languages go to the build tree.
//
// Run: node --test tests/web/browser/remote.test.mjs   (KRV_BUILD_DIR points at the build tree)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import puppeteer from 'puppeteer-core';

import { chromiumArgs, Rig, sleep, UdpPhone, until } from './rig.mjs';

const buildDir = process.env.KRV_BUILD_DIR || path.resolve('build');
const shots = path.join(buildDir, 'web-screenshots');
const chromium = process.env.KRV_CHROMIUM || '/usr/bin/chromium';
// Set by the ctest entry that runs this file inside a network namespace of its own: the simulator's
// PTSL server may take its fixed port there, and full names and colours reach the page.
const withPtsl = process.env.KRV_WEB_TEST_PTSL === '1';
const phoneViewport = { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true };

let rig;
let browser;

async function openPage(url, { language = 'en-US', viewport = phoneViewport, context = null } = {}) {
  const page = await (context || browser).newPage();
  const cdp = await page.createCDPSession();
  await cdp.send('Emulation.setLocaleOverride', { locale: language });
  await page.evaluateOnNewDocument((lang) => {
    Object.defineProperty(navigator, 'language', { get: () => lang });
  }, language);
  await page.setViewport(viewport);
  await page.goto(url, { waitUntil: 'load', timeout: 15000 });
  return page;
}

const linkOf = (page) => page.evaluate(() => document.body.dataset.link);
const waitLink = (page, link, limit = 10000) => until(`page link ${link}`, async () => (await linkOf(page)) === link, limit);
const stripValue = (page, s) => page.evaluate((i) => Number(document.querySelectorAll('.fader')[i].getAttribute('aria-valuenow')), s);

// Simulator events of `kind` after line `from` that match `fields`.
function eventsOf(from, ev, fields = {}) {
  return rig.events(from).filter((e) => e.ev === ev && Object.entries(fields).every(([k, v]) => e[k] === v));
}

describe('browser remote with the simulator as Pro Tools', { timeout: 240000 }, () => {
  before(async () => {
    fs.mkdirSync(shots, { recursive: true });
    rig = new Rig(buildDir, 'browser');
    // Keep the pairing token, so the page outlives a restart of the receiver.
    fs.mkdirSync(rig.file('config/korvane-receiver'), { recursive: true });
    fs.writeFileSync(rig.file('config/korvane-receiver/settings.json'),
      JSON.stringify({ browserRemote: true, keepPairingToken: true, pairingToken: '5f1e0c9a7b3d2e4f6a8b0c1d2e3f4a5b' }));
    await rig.startJack();
    await rig.startReceiver();
    await rig.startSimulator(24, { ptsl: withPtsl });
    browser = await puppeteer.launch({ executablePath: chromium, args: chromiumArgs(rig.file('profile')), headless: true });
  });

  after(async () => {
    if (browser) await browser.close();
    if (rig) await rig.stopAll();
  });

  let page;

  test('the page connects, owns the receiver and shows the session', async () => {
    page = await openPage(rig.pageUrl);
    await waitLink(page, 'owner');
    // The simulator's strips reach the page once the receiver has the surfaces; while its first scan
    // steps the banks other names (or blank strips) pass by, so the test waits for the session's start.
    // The names are read in the same step that finds the first track: the scan may redraw the strips
    // again between two reads.
    const names = await until('the first track on strip 1', async () => {
      const shown = await page.evaluate(() => [...document.querySelectorAll('.name')].map((n) => n.textContent));
      return /T001|Track 1/.test(shown[0] ?? '') ? shown : null;
    }, 30000);
    assert.ok(names.length === 8 || names.length === 16, `strips: ${names.length}`);
    assert.match(names[0], /T001|Track 1/);
  });

  test('full names and colours from PTSL reach the strips and the track list', { skip: !withPtsl && 'needs PTSL (the namespaced run)' }, async () => {
    // The first scan may still be stepping the banks (seen: "Track 17" on strip 1 under load), so
    // the wait is for the first track's own full name, which the bank's return home brings back.
    const first = await rig.controlJson('track 0');
    const firstStrip = () => page.evaluate(() => document.querySelector('.name').textContent);
    await until(`"${first.name}" on strip 1`, async () => (await firstStrip()) === first.name, 30000);
    // Full names and colours arrive in datagrams of their own, so a loaded machine can show one first.
    const colourBars = () => page.evaluate(() => [...document.querySelectorAll('.colour')].map((c) => c.style.background));
    const coloured = await until('colour bars', async () => (await colourBars()).some((c) => c.startsWith('rgb')), 10000)
      .catch(() => false);
    assert.ok(coloured, `colour bars: ${(await colourBars()).join(' ')}`);
    await page.screenshot({ path: path.join(shots, 'phone-en-ptsl.png') });
  });

  test('a touched fader sends touch, moves and release, and the page does not jump while held', async () => {
    const from = rig.eventCount();
    const box = await (await page.$$('.fader'))[0].boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height - 40;
    await page.touchscreen.touchStart(x, y);
    for (let i = 1; i <= 10; i++) {
      await page.touchscreen.touchMove(x, y - i * 25);
      await sleep(20);
    }
    const whileHeld = await stripValue(page, 0);
    await page.touchscreen.touchEnd();
    await until('touch, fader and release on surface A strip 0', () =>
      eventsOf(from, 'touch', { surface: 'A', strip: 0 }).length > 0
      && eventsOf(from, 'fader', { surface: 'A', strip: 0 }).length > 0
      && eventsOf(from, 'release', { surface: 'A', strip: 0 }).length > 0, 10000);
    const faders = eventsOf(from, 'fader', { surface: 'A', strip: 0 });
    const touchAt = rig.events(from).findIndex((e) => e.ev === 'touch' && e.strip === 0 && e.surface === 'A');
    const releaseAt = rig.events(from).findIndex((e) => e.ev === 'release' && e.strip === 0 && e.surface === 'A');
    assert.ok(touchAt < releaseAt, 'touch comes before release');
    assert.ok(faders.at(-1).value > 1000, `the fader went up: ${faders.at(-1).value}`);
    assert.ok(whileHeld > 1000, `the page showed the finger's position while held: ${whileHeld}`);
    // After the release the receiver echoes the fader it holds; the page settles there.
    const track = await rig.controlJson(`track ${faders.at(-1).track}`);
    await until('the page settles on the simulator fader', async () => Math.abs((await stripValue(page, 0)) - track.fader) < 200);
  });

  test('a fader moved in Pro Tools moves on the page', async () => {
    const state = await rig.controlJson('state');
    const track = state.surfaces[0].strips[2];
    await rig.control(`fader ${track} 0.25`);
    await until('strip 3 at a quarter', async () => Math.abs((await stripValue(page, 2)) - 4095) < 200);
    await rig.control(`fader ${track} 0.9`);
    await until('strip 3 at nine tenths', async () => Math.abs((await stripValue(page, 2)) - 14744) < 200);
  });

  test('mute from the page presses HUI and the LED comes back', async () => {
    const from = rig.eventCount();
    await page.tap('.strip[data-strip="1"] .key.mute');
    await until('mute press on surface A strip 1', () => eventsOf(from, 'mute', { surface: 'A', strip: 1, pressed: true }).length > 0);
    await until('the mute LED lit on the page', async () =>
      page.evaluate(() => document.querySelector('.strip[data-strip="1"] .key.mute').dataset.led === '1'));
    await page.tap('.strip[data-strip="1"] .key.mute');
    await until('the mute LED off again', async () =>
      page.evaluate(() => document.querySelector('.strip[data-strip="1"] .key.mute').dataset.led === '0'));
  });

  test('automation mode, pan and the pan half from the page reach Pro Tools and come back', async () => {
    const state = await rig.controlJson('state');
    const track = state.surfaces[0].strips[0];
    let from = rig.eventCount();
    await page.tap('.strip[data-strip="0"] .auto');
    // Ports of the mode switches: trim, latch, read, off, write, touch.
    await page.tap('#autoChoices .choice:nth-child(2)');
    await until('the simulator set latch on strip 1', async () => (await rig.controlJson(`track ${track}`)).automation === 'latch', 10000);
    await until('the page shows latch', async () =>
      page.evaluate(() => document.querySelector('.strip[data-strip="0"] .auto').dataset.mode === '3'), 10000);

    from = rig.eventCount();
    await page.evaluate(() => {
      const pan = document.querySelector('.strip[data-strip="1"] .pan');
      pan.value = 9;
      pan.dispatchEvent(new Event('change'));
    });
    await until('V-pot turns on surface A strip 1', () => eventsOf(from, 'vpot', { surface: 'A', strip: 1 }).length > 0, 10000);
    await until('the ring settles at 9 on the page', async () =>
      page.evaluate(() => document.querySelector('.strip[data-strip="1"] .pan').dataset.ring === '9'), 15000);

    from = rig.eventCount();
    await page.tap('#panHalf');
    await until('the pan assignment went to the right half', () => eventsOf(from, 'assign', { mode: 'pan-right' }).length > 0, 10000);
    await until('the page shows the right half', async () =>
      (await page.evaluate(() => document.getElementById('panHalf').textContent)).endsWith('R'), 10000);
    await page.tap('#panHalf');
    await until('back on the left half', async () =>
      (await page.evaluate(() => document.getElementById('panHalf').textContent)).endsWith('L'), 10000);
  });

  test('meters move while Pro Tools plays', async () => {
    await rig.control('transport play');
    const seen = await until('a meter above zero', async () => page.evaluate(() =>
      [...document.querySelectorAll('.meter')].map((m) => m.dataset.levels || '0,0').find((l) => l !== '0,0')), 10000);
    assert.ok(seen);
    // Levels change from frame to frame as they arrive.
    const a = await page.evaluate(() => [...document.querySelectorAll('.meter')].map((m) => m.dataset.levels).join('|'));
    const b = await until('meters changing', async () => {
      const now = await page.evaluate(() => [...document.querySelectorAll('.meter')].map((m) => m.dataset.levels).join('|'));
      return now !== a ? now : null;
    }, 5000);
    assert.notEqual(a, b);
    await page.screenshot({ path: path.join(shots, 'phone-en.png') });
    await rig.control('transport stop');
  });

  test('a jump from the track list moves the bank', async () => {
    await page.tap('#tracksButton');
    await until('track rows in the list', async () => (await page.$$('#trackList .track')).length >= 24, 20000);
    await page.screenshot({ path: path.join(shots, 'phone-en-tracks.png') });
    const from = rig.eventCount();
    // The list is redrawn whenever track rows arrive, so an element handle can go stale between
    // finding the row and tapping it: the row is found, scrolled to and measured in one step, and
    // the finger lands on that point, whatever element the page has drawn there since.
    await until('track 18 tapped', async () => {
      const point = await page.evaluate(() => {
        const row = document.querySelector('#trackList .track[data-index="17"]');
        if (!row) return null;
        row.scrollIntoView({ block: 'center' });
        const box = row.getBoundingClientRect();
        return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
      });
      if (!point) return false;
      await page.touchscreen.tap(point.x, point.y);
      return true;
    }, 5000);
    await until('the simulator bank moved to show track 18', async () => {
      const state = await rig.controlJson('state');
      return state.surfaces[0].strips.includes(17) || (state.surfaces[1] && state.surfaces[1].strips.includes(17));
    }, 20000);
    assert.ok(eventsOf(from, 'bank').length > 0);
    await until('the page bank position moved', async () =>
      Number(await page.evaluate(() => document.getElementById('bankPos').dataset.position)) > 0, 10000);
  });

  test('a UDP phone and the page take turns as the ownership rules say', async () => {
    const phone = new UdpPhone(rig.udpPort);
    await phone.ready;
    phone.hello();
    await until('busy reply to the UDP phone', () => phone.got(0x7D), 5000);
    assert.equal(phone.got(0x7F), false, 'no hello reply while the page owns');
    // Take-over by request: the phone owns, the page's next hello is answered busy.
    phone.clear();
    phone.send([1, 37]);
    phone.hello();
    await until('hello reply to the phone', () => phone.got(0x7F), 5000);
    await waitLink(page, 'busy', 8000);
    await page.screenshot({ path: path.join(shots, 'phone-en-busy.png') });
    // The page takes it back with its button; the phone is busy from then on.
    await page.tap('#noticeAction');
    await waitLink(page, 'owner', 8000);
    phone.clear();
    phone.hello();
    await until('busy reply to the phone again', () => phone.got(0x7D), 5000);
    phone.close();
  });

  test('a second browser while the page owns shows the busy screen, not the mixer', async () => {
    const context = await browser.createBrowserContext();
    const second = await openPage(rig.pageUrl, { context });
    await waitLink(second, 'busy', 8000);
    const text = await second.evaluate(() => document.getElementById('noticeTitle').textContent);
    assert.match(text, /Another phone/);
    await context.close();
    assert.equal(await linkOf(page), 'owner');
  });

  test('Japanese after the browser language, on a phone and on a tablet', async () => {
    // The first page keeps ownership; this one reads its texts and the busy screen in Japanese.
    const context = await browser.createBrowserContext();
    const ja = await openPage(rig.pageUrl, { language: 'ja-JP', context });
    await waitLink(ja, 'busy', 8000);
    const title = await ja.evaluate(() => document.getElementById('noticeTitle').textContent);
    assert.match(title, /別の端末/);
    await ja.screenshot({ path: path.join(shots, 'phone-ja-busy.png') });
    await ja.tap('#noticeAction');
    await waitLink(ja, 'owner', 8000);
    await until('strip names in Japanese page', async () => (await ja.evaluate(() => document.querySelector('.name').textContent)) !== '—', 10000);
    await sleep(500);
    await ja.screenshot({ path: path.join(shots, 'phone-ja.png') });
    assert.equal(await ja.evaluate(() => document.documentElement.lang), 'ja');
    await ja.setViewport({ width: 1024, height: 768, deviceScaleFactor: 1, isMobile: true, hasTouch: true });
    await sleep(500);
    await ja.screenshot({ path: path.join(shots, 'tablet-ja.png') });
    await context.close();
    // Back to the English page for the rest.
    await page.tap('#noticeAction').catch(() => {});
    await waitLink(page, 'owner', 10000);
  });

  test('a stale token says the address no longer works', async () => {
    const url = new URL(rig.pageUrl);
    url.searchParams.set('t', '0'.repeat(32));
    const context = await browser.createBrowserContext();
    const stale = await openPage(url.toString(), { context });
    await waitLink(stale, 'stale', 10000);
    assert.match(await stale.evaluate(() => document.getElementById('noticeTitle').textContent), /no longer works/);
    await stale.screenshot({ path: path.join(shots, 'phone-en-stale.png') });
    await context.close();
  });

  test('the receiver stops: the page says so; it restarts: the page reconnects by itself', async () => {
    await rig.receiver.stop();
    await waitLink(page, 'gone', 15000);
    assert.match(await page.evaluate(() => document.getElementById('noticeTitle').textContent), /reach the receiver/);
    await page.screenshot({ path: path.join(shots, 'phone-en-gone.png') });
    await rig.startReceiver();
    await waitLink(page, 'owner', 20000);
  });

  test('the receiver ends cleanly, with no sanitizer report from any of its runs', async () => {
    const { code } = await rig.receiver.stop(15000);
    assert.equal(code, 0);
    const log = fs.readFileSync(rig.file('receiver.log'), 'utf8');
    assert.doesNotMatch(log, /AddressSanitizer|ThreadSanitizer|LeakSanitizer|runtime error:/);
  });
});
