// The pieces of a browser-remote test on this machine: a private JACK server, the receiver with its
// browser remote on, the simulated Pro Tools with its control socket and event log, a UDP phone on
// loopback, and Debian's Chromium. Every wait has a deadline; every child is ended by its PID.
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The C++ tests' rule: a deadline for something that should come is stretched by
// KRV_TEST_TIME_SCALE (default 3), so a loaded two-core box fails only what is really late.
const timeScale = (() => {
  const value = Number(process.env.KRV_TEST_TIME_SCALE || '3');
  return Number.isFinite(value) && value >= 1 && value <= 100 ? value : 3;
})();

export async function until(what, check, limitMs = 10000, everyMs = 50) {
  const end = Date.now() + limitMs * timeScale;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await sleep(everyMs);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// A port nobody holds right now, for a protocol ('udp4' or 'tcp').
export async function freePort(kind) {
  if (kind === 'udp4') {
    const s = dgram.createSocket('udp4');
    await new Promise((r) => s.bind(0, '127.0.0.1', r));
    const { port } = s.address();
    s.close();
    return port;
  }
  const server = net.createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

export class Child {
  constructor(name, argv, env, logFile) {
    this.name = name;
    this.output = '';
    this.log = fs.openSync(logFile, 'a');
    this.proc = spawn(argv[0], argv.slice(1), { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    const keep = (chunk) => { this.output += chunk.toString(); fs.writeSync(this.log, chunk); };
    this.proc.stdout.on('data', keep);
    this.proc.stderr.on('data', keep);
    this.exited = new Promise((r) => this.proc.on('exit', (code, signal) => r({ code, signal })));
  }
  get running() { return this.proc.exitCode === null && this.proc.signalCode === null; }
  async stop(limitMs = 5000) {
    if (!this.running) return this.exited;
    this.proc.kill('SIGTERM');
    const done = await Promise.race([this.exited, sleep(limitMs).then(() => null)]);
    if (done) return done;
    this.proc.kill('SIGKILL');
    return this.exited;
  }
}

export class Rig {
  constructor(buildDir, tag) {
    this.bin = path.join(buildDir, 'bin');
    // The receiver under test may be a sanitizer build; the simulator comes from wherever the tools are.
    this.receiverBin = process.env.KRV_RECEIVER_BIN || path.join(this.bin, 'korvane-receiver');
    this.ptsimBin = process.env.KRV_PTSIM_BIN || path.join(this.bin, 'korvane-ptsim');
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), `krv-web-${tag}-`));
    this.jackName = `krv-web-${tag}-${process.pid}`;
    this.children = [];
    this.jackEnv = { JACK_DEFAULT_SERVER: this.jackName, JACK_NO_AUDIO_RESERVATION: '1' };
  }

  file(name) { return path.join(this.dir, name); }

  async startJack() {
    const socket = `/dev/shm/jack_${this.jackName}_${process.getuid()}_0`;
    // JACK admits only a few servers at once across the machine: a refused start is tried again.
    const end = Date.now() + 45000;
    while (Date.now() < end) {
      const jack = new Child('jackd', ['/usr/bin/jackd', '-n', this.jackName, '--no-realtime', '-d', 'dummy',
        '-r', '48000', '-p', '128'], this.jackEnv, this.file('jackd.log'));
      try {
        await until('jackd', () => !jack.running || fs.existsSync(socket), 10000);
      } catch (e) { /* retried below */ }
      if (jack.running && fs.existsSync(socket)) {
        this.jack = jack;
        this.children.push(jack);
        await sleep(300);
        return;
      }
      await jack.stop();
      await sleep(500);
    }
    throw new Error('no JACK server could start');
  }

  // The receiver, headless, with the browser remote on; resolves with the page address it logged.
  async startReceiver(extraEnv = {}) {
    if (!this.udpPort) this.udpPort = await freePort('udp4');
    if (!this.webPort) this.webPort = await freePort('tcp');
    const env = {
      ...this.jackEnv, KRV_MIDI: 'jack', KRV_PORT: String(this.udpPort), KRV_NO_BONJOUR: '1',
      KRV_WEB: '1', KRV_WEB_PORT: String(this.webPort), XDG_CONFIG_HOME: this.file('config'), LANGUAGE: 'en',
      ...extraEnv,
    };
    const receiver = new Child('receiver', [this.receiverBin, '--headless'], env,
      this.file('receiver.log'));
    this.children.push(receiver);
    this.receiver = receiver;
    const line = await until('the page address in the log', () => {
      if (!receiver.running) throw new Error(`receiver ended:\n${receiver.output}`);
      const m = receiver.output.match(/Browser Remote: (http:\/\/\S+)/g);
      return m ? m[m.length - 1] : null;
    }, 15000);
    const url = line.replace('Browser Remote: ', '');
    // The log shows the LAN address when there is one; tests reach the same server on loopback.
    const u = new URL(url);
    u.hostname = '127.0.0.1';
    this.pageUrl = u.toString();
    this.token = u.searchParams.get('t');
    return this.pageUrl;
  }

  // With `ptsl`, the simulator also serves PTSL on its fixed port: only inside a network namespace
  // of the test's own (see remote.test.mjs).
  async startSimulator(tracks = 24, { ptsl = false } = {}) {
    this.controlPath = this.file('ptsim.sock');
    this.eventLog = this.file('ptsim-events.log');
    fs.writeFileSync(this.eventLog, '');
    const sim = new Child('ptsim', [this.ptsimBin, '--tracks', String(tracks), ...(ptsl ? [] : ['--no-ptsl']),
      '--no-stdin', '--control', this.controlPath, '--log', this.eventLog, '--jack-name', `ptsim-${process.pid}`],
    { ...this.jackEnv, KRV_MIDI: 'jack' }, this.file('ptsim.log'));
    this.children.push(sim);
    this.sim = sim;
    await until('the simulator control socket', () => fs.existsSync(this.controlPath), 15000);
  }

  // One control command; its reply line.
  control(command) {
    return new Promise((resolve, reject) => {
      const socket = net.createConnection(this.controlPath);
      let text = '';
      const timer = setTimeout(() => { socket.destroy(); reject(new Error(`control ${command}: no reply`)); }, 5000);
      socket.on('data', (d) => {
        text += d.toString();
        if (text.includes('\n')) { clearTimeout(timer); socket.end(); resolve(text.split('\n')[0]); }
      });
      socket.on('error', (e) => { clearTimeout(timer); reject(e); });
      socket.write(`${command}\n`);
    });
  }

  async controlJson(command) {
    const reply = await this.control(command);
    if (!reply.startsWith('ok')) throw new Error(`${command}: ${reply}`);
    return JSON.parse(reply.slice(3));
  }

  // The simulator's events so far, optionally only those after `mark` (a count of earlier lines).
  events(from = 0) {
    const lines = fs.readFileSync(this.eventLog, 'utf8').split('\n').filter(Boolean);
    return lines.slice(from).map((l) => JSON.parse(l));
  }

  eventCount() { return this.events().length; }

  async stopAll() {
    for (const child of [...this.children].reverse()) await child.stop();
    this.children = [];
  }
}

// A phone on loopback speaking UDP to the receiver.
export class UdpPhone {
  constructor(port) {
    this.port = port;
    this.socket = dgram.createSocket('udp4');
    this.inbox = [];
    this.socket.on('message', (m) => this.inbox.push([...m]));
    this.ready = new Promise((r) => this.socket.bind(0, '127.0.0.1', r));
  }
  send(bytes) { this.socket.send(Buffer.from(bytes), this.port, '127.0.0.1'); }
  hello(token = [0, 0, 0, 0, 0, 0, 0x12, 0x34]) { this.send([1, 0, ...token]); }
  clear() { this.inbox = []; }
  got(type) { return this.inbox.some((m) => m[0] === 1 && m[1] === type); }
  close() { this.socket.close(); }
}

// Flags for Debian's Chromium headless in a sandboxed test: no network of its own, a fresh profile.
export function chromiumArgs(profileDir) {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profileDir}`];
  if (process.getuid() === 0) args.push('--no-sandbox');
  return args;
}
