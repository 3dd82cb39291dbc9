// harness.js - what every browser test needs: the real server, started and stopped in order by
// serve.py (the end-to-end tests' VorlixServer), and Debian's Chromium, headless with a fresh
// profile, talking only to loopback, driven by playwright-core (which downloads no browser).
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');

// Debian's browser; VORLIX_CHROMIUM names another.
const CHROMIUM = process.env.VORLIX_CHROMIUM || '/usr/bin/chromium';

// Headless, without the sandbox (tests run as root), and without anything that would reach
// beyond loopback: no background networking, updates, sync or QUIC.
const CHROMIUM_ARGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-dev-shm-usage',
];

// Starts the server: options.args go to vorlix-testdb, options.files (relative path: text) are
// written below the server's folder, "{root}" standing for it. Resolves to { root, ports, base,
// stop }, where stop() ends the server in order and rejects unless it ended cleanly.
function startServer(options = {}) {
  const launcher = spawn('python3', [path.join(__dirname, 'serve.py')], {
    stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, PYTHONDONTWRITEBYTECODE: '1' },
  });
  let stderr = '';
  launcher.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const ended = new Promise((resolve) => launcher.on('close', (code) => resolve(code)));
  launcher.stdin.write(JSON.stringify({ services: ['http'], ...options }) + '\n');
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: launcher.stdout });
    lines.once('line', (line) => {
      const started = JSON.parse(line);
      resolve({
        ...started,
        base: `http://127.0.0.1:${started.ports.http}`,
        async stop() {
          launcher.stdin.end();
          const code = await ended;
          if (code !== 0) {
            throw new Error(`the server did not end in order (${code}):\n${stderr}`);
          }
        },
      });
    });
    ended.then((code) => reject(new Error(`the server did not start (${code}):\n${stderr}`)));
  });
}

// A headless browser with a profile of its own in a fresh folder; close() removes both.
async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vorlix-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: false,
    args: CHROMIUM_ARGS,
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Keeps a picture of the page where ./test collects them (VORLIX_SCREENSHOTS), if set.
async function keepScreenshot(page, name) {
  const folder = process.env.VORLIX_SCREENSHOTS;
  if (!folder) return;
  fs.mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: path.join(folder, `${name}.png`), fullPage: true });
}

module.exports = { startServer, launchBrowser, keepScreenshot };
