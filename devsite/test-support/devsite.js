// Runs the dev site as a real child process for tests, plus small HTTP helpers.
// Kept outside test/ so the test runner does not run it as a test file.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

const SERVER = fileURLToPath(new URL('../server.js', import.meta.url));
export const LISTENING_LINE = /^devsite listening on (http:\/\/127\.0\.0\.1:(\d+))$/;

// Servers still running; a test that failed half-way must not leave them behind.
const running = new Set();

export function killLeftovers() {
  for (const child of running) child.kill('SIGKILL');
}

// Starts `node server.js --port 0 ...args` and resolves once it printed its first line.
export async function startDevsite(args = []) {
  const child = spawn(process.execPath, [SERVER, '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (text) => (stdout += text));
  child.stderr.setEncoding('utf8').on('data', (text) => (stderr += text));
  running.add(child);
  const exited = once(child, 'exit').then(([code, signal]) => {
    running.delete(child);
    return { code, signal };
  });

  const firstLine = new Promise((resolve, reject) => {
    const check = () => stdout.includes('\n') && resolve(stdout.split('\n')[0]);
    child.stdout.on('data', check);
    exited.then(({ code }) => reject(new Error(`devsite exited with ${code}: ${stderr}`)));
  });
  const line = await firstLine;
  const url = LISTENING_LINE.exec(line)?.[1];

  return {
    child,
    line,
    url,
    exited,
    output: () => ({ stdout, stderr }),
    async stop(signal = 'SIGTERM') {
      if (child.exitCode === null && child.signalCode === null) child.kill(signal);
      return exited;
    },
  };
}

// Runs the server with arguments it should refuse; resolves with its exit and output.
export async function runDevsiteExpectingFailure(args) {
  const child = spawn(process.execPath, [SERVER, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (text) => (stdout += text));
  child.stderr.setEncoding('utf8').on('data', (text) => (stderr += text));
  const [code] = await once(child, 'exit');
  return { code, stdout, stderr };
}

export async function getText(url, init) {
  const response = await fetch(url, init);
  return { response, body: await response.text() };
}

export async function postJson(url, value) {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: typeof value === 'string' ? value : JSON.stringify(value),
  });
  return { status: response.status, body: await response.json() };
}

export async function getJson(url) {
  return (await fetch(url)).json();
}

// Polls the request log until a request for `path` shows up (the server logs on arrival).
export async function waitUntilRecorded(baseUrl, path) {
  for (;;) {
    const records = await getJson(`${baseUrl}/__dev/requests`);
    if (records.some((record) => record.path === path)) return;
    await sleep(10);
  }
}
