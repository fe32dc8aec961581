// Starts the simulator and tervalo-service as processes on loopback, the service's dashboard
// on a free port with a password set through --set-password, and stops them again.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const PASSWORD = 'correct horse battery';
const START_TIMEOUT_MS = 120000;

function need(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this test through CTest`);
  return value;
}

// A child process whose output is kept, and read line by line by `waitFor`.
class Child {
  constructor(name, file, args, options = {}) {
    this.name = name;
    this.output = '';
    this.waiters = [];
    this.exited = null;
    this.proc = spawn(file, args, { stdio: ['pipe', 'pipe', 'pipe'], ...options });
    const take = (chunk) => {
      this.output += chunk.toString();
      this.check();
    };
    this.proc.stdout.on('data', take);
    this.proc.stderr.on('data', take);
    this.proc.on('exit', (code, signal) => {
      this.exited = { code, signal };
      this.check();
    });
  }

  check() {
    for (const w of this.waiters.slice()) {
      const m = this.output.match(w.pattern);
      if (m) {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        clearTimeout(w.timer);
        w.resolve(m);
      } else if (this.exited) {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        clearTimeout(w.timer);
        w.reject(new Error(`${this.name} ended (${JSON.stringify(this.exited)}) before ${w.pattern}:\n${this.output}`));
      }
    }
  }

  waitFor(pattern, timeoutMs = START_TIMEOUT_MS) {
    return new Promise((resolve, reject) => {
      const w = { pattern, resolve, reject };
      w.timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        reject(new Error(`${this.name} did not say ${pattern} within ${timeoutMs} ms:\n${this.output}`));
      }, timeoutMs);
      this.waiters.push(w);
      this.check();
    });
  }

  exit() {
    if (this.exited) return Promise.resolve(this.exited);
    return new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
  }

  async stop() {
    if (this.exited) return this.exited;
    this.proc.kill('SIGTERM');
    const killer = setTimeout(() => this.proc.kill('SIGKILL'), 60000);
    const result = await this.exit();
    clearTimeout(killer);
    return result;
  }
}

async function setPassword(service, config, password) {
  const child = new Child('tervalo-service --set-password', service, ['--config', config, '--set-password']);
  child.proc.stdin.end(password + '\n');
  const { code } = await child.exit();
  if (code !== 0) throw new Error(`tervalo-service --set-password ended with ${code}:\n${child.output}`);
}

// The simulator (with `simArgs`) and the service pointed at it, its dashboard listening.
async function startStack({ simArgs = [], settings = '' } = {}) {
  const service = need('TERVALO_SERVICE');
  const simulator = need('TERVALO_SIM');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tervalo-browser-'));
  const sim = new Child('tervalo-tws-sim', simulator, ['--port', '0', ...simArgs]);
  const stack = { dir, sim, service: null, url: null, password: PASSWORD };
  try {
    const [, simPort] = await sim.waitFor(/serving .* on 127\.0\.0\.1:(\d+)/);
    const config = path.join(dir, 'tervalo.conf');
    fs.writeFileSync(config,
      `[Connection]\nhost=127.0.0.1\nport=${simPort}\nclientId=0\n\n[Dashboard]\nport=0\n${settings}`);
    await setPassword(service, config, PASSWORD);
    stack.service = new Child('tervalo-service', service,
      ['--config', config, '--state-dir', path.join(dir, 'state'), '--log-dir', dir]);
    const [, url] = await stack.service.waitFor(/\tDashboard\tListening on (http:\/\/127\.0\.0\.1:\d+)/);
    stack.url = url;
    return stack;
  } catch (e) {
    await stopStack(stack);
    throw e;
  }
}

// Stops both; the service must end as it does on SIGTERM, with 0.
async function stopStack(stack) {
  if (!stack) return;
  let serviceExit = null;
  if (stack.service) serviceExit = await stack.service.stop();
  await stack.sim.stop();
  fs.rmSync(stack.dir, { recursive: true, force: true });
  if (serviceExit && serviceExit.code !== 0) {
    throw new Error(`tervalo-service ended with ${JSON.stringify(serviceExit)}:\n${stack.service.output}`);
  }
}

module.exports = { startStack, stopStack, PASSWORD };
