// The dashboard page in Debian's Chromium against tervalo-service and the simulator, both
// as processes on loopback: signing in, live equity, a trailing stop firing, the emergency
// actions behind their code, the sign-in throttle and the phone-sized page.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { startStack, stopStack, PASSWORD } = require('./stack');

const CHROMIUM = process.env.TERVALO_CHROMIUM || '/usr/bin/chromium';
const OUT = process.env.TERVALO_BROWSER_OUT || path.join(__dirname, 'out');
// Generous: the service runs under ASan beside other builds on two cores.
const LONG = 120000;
const DESKTOP = { width: 1280, height: 800 };
const PHONE = { width: 360, height: 780 };

let browser;

before(async () => {
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args });
});

after(async () => {
  if (browser) await browser.close();
});

// Polls `probe` until it returns something truthy; fails with `what` (a text, or a function
// giving one) and the last value.
async function until(what, probe, timeoutMs = LONG) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) {
      const said = typeof what === 'function' ? what() : what;
      assert.fail(`${said}: still not so after ${timeoutMs} ms (last: ${last})`);
    }
    await new Promise((r) => setTimeout(r, 250));
  }
}

// The page's money format, as the browser's en-US locale writes it.
const money = (v) => v.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

async function openPage(stack, { viewport = DESKTOP, blockLive = false } = {}) {
  const context = await browser.newContext({ viewport, locale: 'en-US', baseURL: stack.url });
  const page = await context.newPage();
  // Every refusal of the Content-Security-Policy, kept for the test to look at.
  await page.addInitScript(() => {
    window.cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.cspViolations.push(e.violatedDirective + ' ' + e.blockedURI);
    });
  });
  if (blockLive) await page.routeWebSocket('/api/live', (ws) => ws.close({ code: 1011, reason: 'blocked' }));
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // The states that came over the WebSocket, to tell it from the polling.
  const live = { states: 0 };
  page.on('websocket', (ws) => ws.on('framereceived', (frame) => {
    try {
      if (JSON.parse(String(frame.payload)).type === 'state') live.states += 1;
    } catch (e) {
      // Not JSON: not a state.
    }
  }));
  await page.goto('/');
  return { context, page, errors, live };
}

async function signIn(page, password = PASSWORD) {
  await page.getByLabel('Password').fill(password);
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/api/login')),
    page.getByRole('button', { name: 'Sign in', exact: true }).click(),
  ]);
  return response;
}

// A guard's card: a form named by its title.
const card = (page, title) => page.getByRole('form', { name: title, exact: true });
const guardOf = async (page, kind) => (await state(page)).guards.find((g) => g.kind === kind);
const equityText = (page) => page.getByLabel('Equity', { exact: true }).textContent();
const state = async (page) => (await page.request.get('/api/state')).json();
const rows = (page, table) => page.locator(`#${table} tbody tr`);

// Presses a guard's button, answers Yes to its question and gives the guard's response.
async function yesTo(page, buttonName, path) {
  await page.getByRole('button', { name: buttonName, exact: true }).click();
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith(path) && r.request().method() === 'POST'),
    page.getByRole('button', { name: 'Yes', exact: true }).click(),
  ]);
  return response;
}

// Clicks `button` and answers the typed-back code with `code(shown)`; the action's response.
async function confirmWithCode(page, buttonName, path, code) {
  const [asked] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith(path) && r.request().method() === 'POST'),
    page.getByRole('button', { name: buttonName, exact: true }).click(),
  ]);
  assert.equal(asked.status(), 200, `${buttonName}: ${await asked.text()}`);
  const given = (await asked.json()).code;
  assert.match(given, /^\d{6}$/);
  // The code the page shows is the one the server gave.
  await page.locator('#confirm-text').filter({ hasText: given }).waitFor({ timeout: LONG });
  await page.getByLabel('Confirmation code').fill(code(given));
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith(path) && r.request().method() === 'POST'),
    page.getByRole('button', { name: 'OK', exact: true }).click(),
  ]);
  return response;
}

test('live equity, the session and the screenshots', async (t) => {
  // One price change a second, so that the page and a fresh /api/state can be caught agreeing.
  const stack = await startStack({ simArgs: ['--ticks-per-second', '1'] });
  t.after(() => stopStack(stack));

  for (const { name, blockLive } of [
    { name: 'over the WebSocket', blockLive: false },
    { name: 'by polling when the WebSocket is refused', blockLive: true },
  ]) {
    await t.test(`the equity follows the prices ${name}`, async () => {
      const { context, page, errors, live } = await openPage(stack, { blockLive });
      try {
        assert.equal((await signIn(page)).status(), 200);
        const equity = page.getByLabel('Equity', { exact: true });
        await equity.filter({ hasText: /^\d{1,3}(,\d{3})*\.\d\d$/ }).waitFor({ timeout: LONG });
        const first = await equityText(page);
        let seen = '';
        await until(() => `the equity shown moves on from ${first} and matches the server (${seen})`, async () => {
          const shown = await equityText(page);
          const s = await state(page);
          seen = `${shown} shown, ${s.equity} served`;
          return shown !== first && shown === money(s.equity);
        });
        if (!blockLive) assert.ok(live.states > 0, 'no state came over the WebSocket');
        await page.getByRole('img', { name: 'TWS: on' }).waitFor({ timeout: LONG });
        await until('the positions table lists what the server holds', async () => {
          const symbols = (await rows(page, 'positions').locator('td:first-child').allTextContents()).sort();
          const held = (await state(page)).positions.map((p) => p.symbol).sort();
          return held.length > 0 && JSON.stringify(symbols) === JSON.stringify(held);
        });
        // The money named: the base currency beside the equity, each position's own beside its
        // figures and in a column of its own with what values it.
        assert.equal(await page.locator('#currency').textContent(), (await state(page)).currency);
        assert.equal((await state(page)).currency, 'USD');
        const headers = await page.locator('#positions thead th').allTextContents();
        assert.deepEqual(headers.slice(-3), ['Unrealized P/L', 'Currency', 'Valued by']);
        await until('each position shows its currency and what values it', async () => {
          const served = (await state(page)).positions;
          const shown = await rows(page, 'positions').evaluateAll((trs) => trs.map((tr) =>
            Array.from(tr.cells, (td) => td.textContent)));
          return served.length > 0 && served.every((p) => shown.some((cells) => cells[0] === p.symbol &&
            cells[4].endsWith(' ' + p.currency) && cells[6] === p.currency && cells[7] === p.valuedBy));
        });
        assert.deepEqual(await page.evaluate(() => window.cspViolations), []);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }

  await t.test('amounts are read with the browser\'s decimal mark, or refused', async () => {
    for (const { locale, typed, amount } of [
      { locale: 'en-US', typed: '2500', amount: 2500 },
      { locale: 'en-US', typed: ' 2.5 ', amount: 2.5 },
      { locale: 'en-US', typed: '1,000', amount: null }, // a thousand, or one? neither
      { locale: 'de-DE', typed: '2,5', amount: 2.5 },
      { locale: 'de-DE', typed: '1.000', amount: null },
      { locale: 'en-US', typed: '-100', amount: null },
      { locale: 'en-US', typed: '1e3', amount: null },
      { locale: 'en-US', typed: 'abc', amount: null },
    ]) {
      const context = await browser.newContext({ viewport: DESKTOP, locale, baseURL: stack.url });
      try {
        const page = await context.newPage();
        // What would be sent is kept here and never reaches the service.
        const sent = [];
        await page.route('**/api/guards/profit-target', (route) => {
          sent.push(route.request().postDataJSON());
          return route.fulfill({ status: 409, contentType: 'application/json', body: '{"error":"Held by the test"}' });
        });
        await page.goto('/');
        await signIn(page);
        await page.getByLabel('Profit target amount').fill(typed);
        const engage = page.getByRole('button', { name: 'Engage profit target', exact: true });
        await engage.click();
        if (amount === null) {
          await page.getByRole('alert').filter({ hasText: 'Please enter a number.' }).waitFor({ timeout: LONG });
          assert.equal(await page.getByRole('button', { name: 'Yes', exact: true }).isVisible(), false);
        } else {
          // The window's question first: No sends nothing, Yes sends the amount read.
          await page.getByText('Do you want to engage the equity profit target?').waitFor({ timeout: LONG });
          await page.getByRole('button', { name: 'No', exact: true }).click();
          await engage.click();
          await page.getByRole('button', { name: 'Yes', exact: true }).click();
          await page.getByRole('alert').filter({ hasText: 'Held by the test' }).waitFor({ timeout: LONG });
        }
        // The card's options go with it as they stand.
        const options = { flatUntilReset: false, reset: '00:00', block: false };
        assert.deepEqual(sent, amount === null ? [] : [{ engage: true, amount, unit: 'currency', ...options }], `${locale} "${typed}"`);
      } finally {
        await context.close();
      }
    }
  });

  await t.test('every control answers to its name', async () => {
    const { context, page } = await openPage(stack);
    try {
      await signIn(page);
      await page.getByLabel('Equity', { exact: true }).waitFor({ timeout: LONG });
      const names = [
        ['button', 'Sign out'], ['button', 'Close All Positions'], ['button', 'Cancel All Orders'],
        ['button', 'Send a test notice'],
        ['textbox', 'Trailing stop amount'], ['combobox', 'Trailing stop unit'], ['button', 'Engage trailing stop'],
        ['textbox', 'Profit target amount'], ['combobox', 'Profit target unit'], ['button', 'Engage profit target'],
        ['button', 'Engage close all after'],
        ['textbox', 'Daily loss limit amount'], ['combobox', 'Daily loss limit unit'],
        ['button', 'Engage daily loss limit'],
        ['textbox', 'Weekly loss limit amount'], ['combobox', 'Weekly loss limit unit'],
        ['combobox', 'Reset Day:'], ['button', 'Engage weekly loss limit'],
        ['textbox', 'Drawdown floor amount'], ['combobox', 'Drawdown floor unit'],
        ['combobox', 'Mode:'], ['textbox', 'Lock Level:'], ['button', 'Engage drawdown floor'],
        ['textbox', 'Symbol 1'], ['textbox', 'Cap 1'], ['textbox', 'Symbol 4'], ['textbox', 'Cap 4'],
        ['checkbox', 'Bring a position past its cap back to it with a market order'],
        ['button', 'Engage position cap'],
        ['textbox', 'Largest order (quantity)'], ['textbox', 'Largest order (value in the base currency)'],
        ['button', 'Engage order size cap'],
        ['textbox', 'Trades a day (fills that open or add)'], ['button', 'Engage trades per day limit'],
        ['textbox', 'Losing round trips in a row (0 for none)'], ['textbox', 'Or a realized loss of (empty for none)'],
        ['textbox', 'Within (minutes)'], ['textbox', 'Cool down for (minutes)'], ['button', 'Engage cooldown'],
        ['checkbox', 'Monday'], ['checkbox', 'Sunday'],
        ['checkbox', 'Close every position at the end of the hours'], ['button', 'Engage trading hours'],
        ['table', 'Open positions'], ['table', 'Pending orders'], ['table', 'Journal'],
        ['img', 'Equity graph'], ['img', 'Internet'], ['img', 'TWS'], ['img', 'Supervisor'],
      ];
      for (const [role, name] of names) {
        const found = page.getByRole(role, { name, exact: role !== 'img' });
        assert.equal(await found.count(), 1, `${role} "${name}"`);
      }
      // The options named as on the window's pages, once in each card that has them: the card
      // is a form named by its title.
      for (const [card, names] of [
        ['Profit target', ['Flat until the reset', 'Liquidate and block']],
        ['Daily loss limit', ['Flat until the reset', 'Liquidate and block']],
        ['Weekly loss limit', ['Flat until the reset', 'Liquidate and block']],
      ]) {
        const form = page.getByRole('form', { name: card, exact: true });
        assert.equal(await form.count(), 1, card);
        for (const name of names)
          assert.equal(await form.getByRole('checkbox', { name, exact: true }).count(), 1, `${card}: ${name}`);
      }
      // Time fields have no role of their own; their labels find them.
      for (const label of ['Close all after time', 'Profit target reset at', 'Daily loss limit reset at',
        'Weekly loss limit reset at', 'Drawdown floor reset at', 'Trades per day reset at',
        'Monday from', 'Monday to', 'Sunday from', 'Sunday to'])
        assert.equal(await page.getByLabel(label, { exact: true }).count(), 1, label);
    } finally {
      await context.close();
    }
  });

  await t.test('screenshots, and the page at 360 px without sideways scrolling', async () => {
    const { context, page } = await openPage(stack);
    try {
      await signIn(page);
      await page.getByLabel('Trailing stop amount').fill('5');
      await page.getByLabel('Trailing stop unit').selectOption('percent');
      assert.equal((await yesTo(page, 'Engage trailing stop', '/api/guards/trailing-stop')).status(), 200);
      // The strip shows the server's level, in the browser's digit grouping and the strip's colour.
      const strip = page.locator('#levels li[data-kind="trailing-stop"]');
      let seen = '';
      await until(() => `the stop's strip shows the server's level (${seen})`, async () => {
        const stop = (await state(page)).guards.find((g) => g.kind === 'trailing-stop');
        const text = await strip.textContent({ timeout: LONG });
        const cls = await strip.getAttribute('class');
        seen = `${text} [${cls}] vs ${stop.level} ${stop.strip}`;
        return text.startsWith(`Stop ${money(stop.level)} USD — `) && /— [\d,]+\.\d\d USD \([\d.]+ %\) away$/.test(text) &&
          cls.split(' ').includes(`strip-${stop.strip}`);
      });
      await until('the graph has samples', async () => Number(await page.locator('#graph').getAttribute('data-samples')) >= 15);
      fs.mkdirSync(OUT, { recursive: true });
      await page.screenshot({ path: path.join(OUT, 'dashboard-desktop.png') });

      await page.setViewportSize(PHONE);
      for (const control of [page.getByLabel('Equity', { exact: true }),
        page.getByRole('button', { name: 'Close All Positions', exact: true })]) {
        await until('in view at 360 px', () => control.isVisible());
        const box = await control.boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= PHONE.width && box.y + box.height <= PHONE.height,
          `outside the phone's first screen: ${JSON.stringify(box)}`);
      }
      const widths = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
      assert.ok(widths[0] <= widths[1], `the page scrolls sideways: ${widths}`);
      await until('the graph redrawn at the phone\'s width', async () =>
        (await page.locator('#graph canvas').evaluate((c) => c.getBoundingClientRect().right)) <= PHONE.width);
      await page.screenshot({ path: path.join(OUT, 'dashboard-phone.png') });
    } finally {
      await context.close();
    }
  });

  await t.test('signing out, and a session the server forgot, lead back to the sign-in', async () => {
    const { context, page } = await openPage(stack);
    try {
      await signIn(page);
      await page.getByRole('button', { name: 'Sign out', exact: true }).click();
      await page.getByLabel('Password').waitFor({ timeout: LONG });
      await page.reload();
      await page.getByLabel('Password').waitFor({ timeout: LONG });
      assert.equal((await page.request.get('/api/state')).status(), 401);

      await signIn(page);
      await page.getByLabel('Equity', { exact: true }).waitFor({ timeout: LONG });
      await context.clearCookies();
      await page.getByLabel('Password').waitFor({ timeout: LONG });
      await page.getByRole('alert').filter({ hasText: 'Sign in first' }).waitFor({ timeout: LONG });
    } finally {
      await context.close();
    }
  });
});

test('a trailing stop engaged on the page fires and the journal shows it', async (t) => {
  const stack = await startStack();
  t.after(() => stopStack(stack));
  const { context, page } = await openPage(stack);
  t.after(() => context.close());
  await signIn(page);
  await rows(page, 'positions').first().waitFor({ timeout: LONG });

  // Refusals come back in the server's own words.
  await page.getByLabel('Profit target amount').fill('0');
  const refused = await yesTo(page, 'Engage profit target', '/api/guards/profit-target');
  assert.ok(refused.status() === 409 || refused.status() === 400, `status ${refused.status()}`);
  const words = (await refused.json()).error;
  await page.getByRole('alert').filter({ hasText: words }).waitFor({ timeout: LONG });

  // A stop a hundred below the equity: the simulator's future moves far more in a few ticks.
  await page.getByLabel('Trailing stop amount').fill('100');
  const engaged = await yesTo(page, 'Engage trailing stop', '/api/guards/trailing-stop');
  assert.equal(engaged.status(), 200, await engaged.text());
  const guard = (await engaged.json()).guard;
  assert.equal(guard.engaged, true);
  assert.equal(guard.amount, 100);

  await rows(page, 'journal').filter({ hasText: 'Trailing Stop Hit' }).first().waitFor({ timeout: LONG });
  await until('the positions are closed', async () => (await rows(page, 'positions').count()) === 0);
});

test('the emergency actions go ahead only with the code shown', async (t) => {
  const stack = await startStack();
  t.after(() => stopStack(stack));
  const { context, page } = await openPage(stack);
  t.after(() => context.close());
  await signIn(page);

  for (const { button, path, table } of [
    { button: 'Cancel All Orders', path: '/api/cancel-all', table: 'orders' },
    { button: 'Close All Positions', path: '/api/close-all', table: 'positions' },
  ]) {
    await rows(page, table).first().waitFor({ timeout: LONG });
    const before = await rows(page, table).count();

    const wrong = await confirmWithCode(page, button, path, (code) => (code === '111111' ? '222222' : '111111'));
    assert.equal(wrong.status(), 409, `${button}: ${await wrong.text()}`);
    await page.getByRole('alert').filter({ hasText: (await wrong.json()).error }).waitFor({ timeout: LONG });
    assert.equal(await rows(page, table).count(), before, `${button} acted on a wrong code`);

    const right = await confirmWithCode(page, button, path, (code) => code);
    assert.equal(right.status(), 200, `${button}: ${await right.text()}`);
    await until(`${button} empties the ${table}`, async () => (await rows(page, table).count()) === 0);
    // What went out stays said through the states that emptied the table.
    assert.equal(await page.locator('#notice').textContent(), (await right.json()).done);
  }
});

test('wrong passwords, then the throttle in the server\'s words', async (t) => {
  const stack = await startStack();
  t.after(() => stopStack(stack));
  const { context, page } = await openPage(stack);
  t.after(() => context.close());

  // Five, and a sixth through the slow lane the throttle then leaves open now and then.
  for (let attempt = 1; attempt <= 6; ++attempt) {
    const response = await signIn(page, 'not the password ' + attempt);
    assert.equal(response.status(), 401, `attempt ${attempt}`);
    await page.getByRole('alert').filter({ hasText: 'Wrong password' }).waitFor({ timeout: LONG });
  }
  // Too soon after it: refused, the right password included, with how long to wait.
  const slowed = await signIn(page, PASSWORD);
  assert.equal(slowed.status(), 429);
  await page.getByRole('alert').filter({ hasText: /^Too many failed sign-ins: try again in \d+ seconds?$/ })
    .waitFor({ timeout: LONG });
  assert.ok(await page.getByLabel('Password').isVisible());
});

test('a daily loss limit that holds the account flat disengages only with its code', async (t) => {
  const stack = await startStack();
  t.after(() => stopStack(stack));
  const { context, page } = await openPage(stack);
  t.after(() => context.close());
  await signIn(page);
  await rows(page, 'positions').first().waitFor({ timeout: LONG });

  // A day that began twelve hours ago, so no reset comes during the test; a limit of 50 that
  // the simulator's prices cross within a few ticks.
  const reset = String((new Date().getHours() + 12) % 24).padStart(2, '0') + ':00';
  await page.getByLabel('Daily loss limit amount').fill('50');
  await page.getByLabel('Daily loss limit reset at').fill(reset);
  await card(page, 'Daily loss limit').getByLabel('Flat until the reset').check();
  const engaged = await yesTo(page, 'Engage daily loss limit', '/api/guards/daily-loss');
  assert.equal(engaged.status(), 200, await engaged.text());
  await until('the limit is hit and locks the account', async () =>
    (await state(page)).guards.find((g) => g.kind === 'daily-loss').locked);
  // The page knows it too; it then asks for the code, not for a Yes.
  await page.locator('#levels li[data-kind="daily-loss"]').filter({ hasText: 'Daily loss limit hit: flat until the reset' })
    .waitFor({ timeout: LONG });

  const disengage = page.getByRole('button', { name: 'Disengage daily loss limit', exact: true });
  const wrong = await confirmWithCode(page, 'Disengage daily loss limit', '/api/guards/daily-loss',
    (code) => (code === '111111' ? '222222' : '111111'));
  assert.equal(wrong.status(), 409, await wrong.text());
  await page.getByRole('alert').filter({ hasText: (await wrong.json()).error }).waitFor({ timeout: LONG });
  assert.equal((await state(page)).guards.find((g) => g.kind === 'daily-loss').engaged, true);
  assert.ok(await disengage.isVisible());

  const right = await confirmWithCode(page, 'Disengage daily loss limit', '/api/guards/daily-loss', (code) => code);
  assert.equal(right.status(), 200, await right.text());
  await page.getByRole('button', { name: 'Engage daily loss limit', exact: true }).waitFor({ timeout: LONG });
  assert.equal((await state(page)).guards.find((g) => g.kind === 'daily-loss').engaged, false);
});

test('the weekly loss limit and the drawdown floor engaged on the page with their options', async (t) => {
  const stack = await startStack();
  t.after(() => stopStack(stack));
  const { context, page, errors } = await openPage(stack);
  t.after(() => context.close());
  await signIn(page);
  await rows(page, 'positions').first().waitFor({ timeout: LONG });

  const weekly = card(page, 'Weekly loss limit');
  await weekly.getByLabel('Weekly loss limit amount').fill('2.5');
  await weekly.getByLabel('Weekly loss limit unit').selectOption('percent');
  await weekly.getByLabel('Reset Day:').selectOption('Friday');
  await weekly.getByLabel('Weekly loss limit reset at').fill('17:00');
  // As on the window's page, blocking comes only with the lock.
  const block = weekly.getByLabel('Liquidate and block');
  assert.equal(await block.isDisabled(), true);
  await weekly.getByLabel('Flat until the reset').check();
  await block.check();
  const w = await yesTo(page, 'Engage weekly loss limit', '/api/guards/weekly-loss');
  assert.equal(w.status(), 200, await w.text());
  assert.deepEqual(JSON.parse(w.request().postData()), {
    engage: true, amount: 2.5, unit: 'percent', resetDay: 'Friday', reset: '17:00', flatUntilReset: true, block: true,
  });

  // A floor 1000 below the equity but no higher than 5000: it stops there, far below.
  const floor = card(page, 'Drawdown floor');
  await floor.getByLabel('Drawdown floor amount').fill('1000');
  // The reset ends the day of the end-of-day mode alone.
  assert.equal(await floor.getByLabel('Drawdown floor reset at').isDisabled(), true);
  await floor.getByLabel('Mode:').selectOption({ label: 'End-of-day trailing' });
  assert.equal(await floor.getByLabel('Drawdown floor reset at').isDisabled(), false);
  await floor.getByLabel('Lock Level:').fill('5000');
  const f = await yesTo(page, 'Engage drawdown floor', '/api/guards/drawdown-floor');
  assert.equal(f.status(), 200, await f.text());

  const held = { weekly: await guardOf(page, 'weekly-loss'), floor: await guardOf(page, 'drawdown-floor') };
  assert.equal(held.weekly.engaged, true);
  assert.equal(held.weekly.resetDay, 'Friday');
  assert.equal(held.weekly.reset, '17:00');
  assert.equal(held.weekly.block, true);
  assert.equal(held.weekly.flatUntilReset, true);
  assert.equal(held.weekly.unit, 'percent');
  assert.equal(held.floor.engaged, true);
  assert.equal(held.floor.mode, 'end-of-day');
  assert.equal(held.floor.lockLevel, 5000);
  assert.equal(held.floor.level, 5000);

  // The strip and the cards show what the server holds; the fields are locked while engaged.
  await page.locator('#levels li[data-kind="drawdown-floor"]').filter({ hasText: /^Floor 5,000\.00 USD — [\d,]+\.\d\d USD \(/ }).waitFor({ timeout: LONG });
  await page.locator('#levels li[data-kind="weekly-loss"]').filter({ hasText: /^Weekly loss limit [\d,]+\.\d\d USD — / }).waitFor({ timeout: LONG });
  await floor.locator('.guard-state').filter({ hasText: /^Engaged at 5,000\.00 USD \(high [\d,]+\.\d\d USD\)$/ }).waitFor({ timeout: LONG });
  assert.equal(await floor.getByLabel('Mode:').isDisabled(), true);
  assert.equal(await weekly.getByLabel('Reset Day:').inputValue(), 'Friday');
  await page.getByRole('button', { name: 'Disengage drawdown floor', exact: true }).waitFor({ timeout: LONG });
  assert.deepEqual(errors, []);
});

test('a lock set to liquidate and block says why it cannot be disengaged', async (t) => {
  const stack = await startStack();
  t.after(() => stopStack(stack));
  const { context, page } = await openPage(stack);
  t.after(() => context.close());
  await signIn(page);
  await rows(page, 'positions').first().waitFor({ timeout: LONG });

  // A week that resets three days on, so no reset comes during the test; a limit of 50 that
  // the simulator's prices cross within a few ticks.
  const day = new Date(Date.now() + 3 * 86400000).toLocaleDateString('en-US', { weekday: 'long' });
  const weekly = card(page, 'Weekly loss limit');
  await weekly.getByLabel('Weekly loss limit amount').fill('50');
  await weekly.getByLabel('Reset Day:').selectOption(day);
  await weekly.getByLabel('Flat until the reset').check();
  await weekly.getByLabel('Liquidate and block').check();
  const engaged = await yesTo(page, 'Engage weekly loss limit', '/api/guards/weekly-loss');
  assert.equal(engaged.status(), 200, await engaged.text());
  await until('the limit is hit and locks the account', async () => (await guardOf(page, 'weekly-loss')).locked);
  await weekly.locator('.guard-state').filter({ hasText: `Locked until ${day} 00:00` }).waitFor({ timeout: LONG });

  // No question and no code: the guard's words, at the top and in its card.
  const [refused] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/api/guards/weekly-loss') && r.request().method() === 'POST'),
    page.getByRole('button', { name: 'Disengage weekly loss limit', exact: true }).click(),
  ]);
  assert.equal(refused.status(), 409, await refused.text());
  const words = `The weekly loss limit is locked until ${day} 00:00 and set to liquidate and block: ` +
    'it cannot be disengaged before then.';
  assert.equal((await refused.json()).error, words);
  await page.getByRole('alert').filter({ hasText: words }).waitFor({ timeout: LONG });
  await weekly.locator('.guard-note').filter({ hasText: words }).waitFor({ timeout: LONG });
  assert.equal(await page.locator('#confirm').isVisible(), false);
  assert.equal((await guardOf(page, 'weekly-loss')).engaged, true);
});

// The states the supervisor reports beside the equity, as the page shows them: the state is
// the server's own with those three fields set (polled: the WebSocket is refused, so every
// state the page renders comes through the route).
test('another account, an equity apart from TWS\'s and missing rates are shown above the levels', async (t) => {
  const stack = await startStack();
  t.after(() => stopStack(stack));
  const { context, page, errors } = await openPage(stack, { blockLive: true });
  t.after(() => context.close());
  const said = {
    accountMismatch: 'TWS now serves DU7654321; the guards were armed on DU1234567',
    equityDiscrepancy: 'Equity 120,000.00 USD, TWS 118,500.00 USD: most behind it AAPL',
    missingRates: ['JPY', 'EUR'],
  };
  let extra = said;
  await page.route('**/api/state', async (route) => {
    const response = await route.fetch();
    route.fulfill({ response, json: Object.assign(await response.json(), extra) });
  });
  await signIn(page);
  const mismatch = page.getByText(said.accountMismatch, { exact: true });
  const discrepancy = page.getByText(said.equityDiscrepancy, { exact: true });
  const rates = page.getByText('Waiting for the exchange rate of JPY, EUR from TWS', { exact: true });
  for (const shown of [mismatch, discrepancy, rates]) await shown.waitFor({ timeout: LONG });
  const colour = (locator) => locator.evaluate((el) => getComputedStyle(el).color);
  assert.equal(await colour(mismatch), 'rgb(198, 40, 40)'); // red
  assert.equal(await colour(discrepancy), 'rgb(161, 92, 0)'); // amber
  assert.equal(await colour(rates), 'rgb(161, 92, 0)');
  // The two banners come first, above the equity.
  const equity = await page.getByLabel('Equity', { exact: true }).boundingBox();
  assert.ok((await mismatch.boundingBox()).y < (await discrepancy.boundingBox()).y);
  assert.ok((await discrepancy.boundingBox()).y + 1 < equity.y);

  extra = { accountMismatch: null, equityDiscrepancy: null, missingRates: [] };
  for (const gone of [mismatch, discrepancy, rates]) await gone.waitFor({ state: 'hidden', timeout: LONG });
  assert.deepEqual(errors, []);
});

test('not guarding is said first, above the equity, at 360 px and at 1280 px', async (t) => {
  const stack = await startStack();
  t.after(() => stopStack(stack));
  const { context, page, errors } = await openPage(stack);
  t.after(() => context.close());
  await signIn(page);
  await rows(page, 'positions').first().waitFor({ timeout: LONG });
  const header = page.locator('#unguarded');
  // The bar names the login as the window's title does.
  await page.locator('#account').filter({ hasText: /^DU\d+ \(paper\) on 127\.0\.0\.1:\d+$/ }).waitFor({ timeout: LONG });
  // Far below the equity: it does not fire while the simulator's prices move.
  await page.getByLabel('Trailing stop amount').fill('50');
  await page.getByLabel('Trailing stop unit').selectOption('percent');
  const engaged = await yesTo(page, 'Engage trailing stop', '/api/guards/trailing-stop');
  assert.equal(engaged.status(), 200, await engaged.text());
  assert.equal(await header.isHidden(), true);

  // TWS goes away: the guard is engaged and cannot act.
  await stack.sim.stop();
  const reason = page.locator('#unguarded-reasons li').filter({ hasText: /^No link to TWS since \d\d:\d\d:\d\d$/ });
  await reason.waitFor({ timeout: LONG });
  const said = (await state(page)).unguarded;
  assert.equal(said.length, 1);
  assert.match(said[0].text, /^No link to TWS since \d\d:\d\d:\d\d$/);
  assert.equal(said[0].cause, 'No link to TWS');
  assert.equal(await reason.textContent(), said[0].text);
  assert.equal(await header.getByText('Not guarding', { exact: true }).isVisible(), true);
  assert.equal(await header.evaluate((el) => getComputedStyle(el).color), 'rgb(198, 40, 40)'); // red
  // The level it no longer keeps is not shown green.
  assert.equal((await guardOf(page, 'trailing-stop')).strip, 'grey');
  for (const viewport of [PHONE, DESKTOP]) {
    await page.setViewportSize(viewport);
    await page.evaluate(() => window.scrollTo(0, 0));
    const box = await header.boundingBox();
    const equity = await page.getByLabel('Equity', { exact: true }).boundingBox();
    // First, whole on the first screen, above the equity, and never wider than the page.
    assert.ok(box.y >= 0 && box.y + box.height <= viewport.height, `${viewport.width}: ${JSON.stringify(box)}`);
    assert.ok(box.y + box.height <= equity.y, `${viewport.width}: header above the equity`);
    assert.ok(box.x + box.width <= viewport.width, `${viewport.width}: within the page`);
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);
  }
  assert.deepEqual(errors, []);
});

test('on a phone: the guarding state, equity, emergency buttons, engaged guards and positions come first', async (t) => {
  const stack = await startStack();
  t.after(() => stopStack(stack));
  const { context, page, errors } = await openPage(stack, { viewport: PHONE });
  t.after(() => context.close());
  await signIn(page);
  await rows(page, 'positions').first().waitFor({ timeout: LONG });
  await rows(page, 'orders').first().waitFor({ timeout: LONG });

  // A guard's form is folded to its title until the title opens it.
  const amount = page.getByLabel('Trailing stop amount');
  assert.equal(await amount.isVisible(), false);
  const title = page.getByRole('button', { name: 'Trailing stop', exact: true });
  assert.equal(await title.getAttribute('aria-expanded'), 'false');
  await title.click();
  assert.equal(await title.getAttribute('aria-expanded'), 'true');
  await amount.fill('50');
  await page.getByLabel('Trailing stop unit').selectOption('percent');
  assert.equal((await yesTo(page, 'Engage trailing stop', '/api/guards/trailing-stop')).status(), 200);
  // Engaged, it stays open; the others stay folded.
  await title.click();
  assert.equal(await page.getByRole('button', { name: 'Disengage trailing stop', exact: true }).isVisible(), true);
  assert.equal(await page.getByLabel('Daily loss limit amount').isVisible(), false);

  const top = async (locator) => (await locator.first().boundingBox()).y;
  const order = [
    ['equity', page.getByLabel('Equity', { exact: true })],
    ['emergency buttons', page.getByRole('button', { name: 'Close All Positions', exact: true })],
    ['engaged guard', page.locator('#levels li[data-kind="trailing-stop"]')],
    ['positions', page.locator('#positions')],
    ['a folded guard', page.getByRole('button', { name: 'Daily loss limit', exact: true })],
    ['journal', page.locator('#journal')],
  ];
  await page.evaluate(() => window.scrollTo(0, 0));
  let last = -Infinity;
  for (const [what, locator] of order) {
    const y = await top(locator);
    assert.ok(y > last, `${what} at ${y}, not below ${last}`);
    last = y;
  }
  // The journal's rows wrap rather than run off to the right; the page never scrolls sideways.
  const journal = await page.locator('#journal').boundingBox();
  assert.ok(journal.x + journal.width <= PHONE.width, JSON.stringify(journal));
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);
  // A pending limit order shows its price.
  const limit = (await state(page)).orders.find((o) => typeof o.limitPrice === 'number');
  assert.ok(limit, 'the demo account has a resting limit order');
  const row = rows(page, 'orders').filter({ hasText: limit.symbol });
  assert.match(await row.first().textContent(), new RegExp(money(limit.limitPrice).replace(/[.]/g, '\\.')));
  assert.deepEqual(errors, []);
});

// A guard without a level engaged from its card on a phone: the cap table read row by row, a
// bad row said before anything is sent, the window's question, the body, where it stands.
test('a position cap engaged from its card at 360 px', async (t) => {
  const stack = await startStack();
  t.after(() => stopStack(stack));
  const { context, page, errors } = await openPage(stack, { viewport: PHONE });
  t.after(() => context.close());
  await signIn(page);
  await rows(page, 'positions').first().waitFor({ timeout: LONG });

  const caps = card(page, 'Position cap');
  // Folded to its title on a narrow screen, where the page folds idle cards.
  if (await caps.evaluate((f) => f.classList.contains('folded'))) await caps.locator('h3 button').click();
  // The card fills from what the guard holds: the trading hours' working week shows.
  const hours = card(page, 'Trading hours');
  await until('the trading hours show the working week', async () =>
    (await hours.getByLabel('Monday', { exact: true }).isChecked()) &&
    !(await hours.getByLabel('Saturday', { exact: true }).isChecked()));

  const sent = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/guards/position-cap')) sent.push(r.postDataJSON()); });
  await caps.getByLabel('Symbol 1', { exact: true }).fill('AAPL');
  await caps.getByLabel('Cap 1', { exact: true }).fill('400');
  await caps.getByLabel('Symbol 2', { exact: true }).fill('any');
  await caps.getByLabel('Cap 2', { exact: true }).fill('1000');
  // A symbol without its cap: said, and nothing asked or sent.
  await caps.getByLabel('Symbol 3', { exact: true }).fill('ES');
  const engage = page.getByRole('button', { name: 'Engage position cap', exact: true });
  await engage.click();
  await page.getByRole('alert').filter({ hasText: 'Please enter a symbol and a quantity above 0 in each row, each symbol once.' })
    .waitFor({ timeout: LONG });
  assert.equal(await page.getByRole('button', { name: 'Yes', exact: true }).isVisible(), false);
  await caps.getByLabel('Symbol 3', { exact: true }).fill('');
  await caps.getByLabel('Bring a position past its cap back to it with a market order').check();

  await engage.click();
  await caps.getByText('Do you want to engage the position cap (AAPL 400, any 1000)?', { exact: true }).waitFor({ timeout: LONG });
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/api/guards/position-cap') && r.request().method() === 'POST'),
    caps.getByRole('button', { name: 'Yes', exact: true }).click(),
  ]);
  assert.equal(response.status(), 200, await response.text());
  assert.deepEqual(sent, [{
    engage: true, caps: [{ symbol: 'AAPL', limit: 400 }, { symbol: 'any', limit: 1000 }], reduceToCap: true,
  }]);
  const held = await guardOf(page, 'position-cap');
  assert.equal(held.engaged, true);
  assert.deepEqual(held.caps, [{ symbol: 'AAPL', limit: 400 }, { symbol: 'any', limit: 1000 }]);
  assert.equal(held.reduceToCap, true);

  // Where it stands, in its card and in the strip; its fields locked while engaged.
  await caps.locator('.guard-state').filter({ hasText: 'Engaged. Position cap: AAPL 400, any 1000' }).waitFor({ timeout: LONG });
  await page.locator('#levels li[data-kind="position-cap"]').filter({ hasText: 'Position cap: AAPL 400, any 1000' })
    .waitFor({ timeout: LONG });
  assert.equal(await caps.getByLabel('Symbol 1', { exact: true }).isDisabled(), true);
  const disengage = page.getByRole('button', { name: 'Disengage position cap', exact: true });
  await disengage.scrollIntoViewIfNeeded();
  const box = await disengage.boundingBox();
  assert.ok(box.x >= 0 && box.x + box.width <= PHONE.width, `outside the phone's width: ${JSON.stringify(box)}`);
  const widths = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
  assert.ok(widths[0] <= widths[1], `the page scrolls sideways: ${widths}`);

  const off = await yesTo(page, 'Disengage position cap', '/api/guards/position-cap');
  assert.equal(off.status(), 200, await off.text());
  await engage.waitFor({ timeout: LONG });
  assert.equal((await guardOf(page, 'position-cap')).engaged, false);
  assert.deepEqual(await page.evaluate(() => window.cspViolations), []);
  assert.deepEqual(errors, []);
});

// The blackouts engaged from their card: minutes out of range said before anything is sent, the
// window's question (the calendar named by its server alone), the body, and where they stand.
// The events file is the settings file's: the card shows it and cannot change it.
test('the blackouts engaged from their card', async (t) => {
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'tervalo-blackouts-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const events = path.join(dir, 'events.txt');
  fs.writeFileSync(events, '# far ahead\n2040-01-06 08:30 America/New_York Nonfarm payrolls\n');
  const stack = await startStack({ settings: `\n[Blackouts]\neventsFile=${events}\n` });
  t.after(() => stopStack(stack));
  const { context, page, errors } = await openPage(stack, { viewport: PHONE });
  t.after(() => context.close());
  await signIn(page);
  await rows(page, 'positions').first().waitFor({ timeout: LONG });

  const blackouts = card(page, 'Blackouts');
  if (await blackouts.evaluate((f) => f.classList.contains('folded'))) await blackouts.locator('h3 button').click();
  // Filled from what the guard holds.
  await until('the card shows the guard\'s minutes', async () =>
    (await blackouts.getByLabel('Minutes before each event', { exact: true }).inputValue()) === '5');
  const sent = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/guards/blackouts')) sent.push(r.postDataJSON()); });
  const engage = page.getByRole('button', { name: 'Engage blackouts', exact: true });
  await blackouts.getByLabel('Minutes after each event', { exact: true }).fill('1441');
  await engage.click();
  await page.getByRole('alert').filter({ hasText: 'Please enter a whole number from 0 to 1440.' }).waitFor({ timeout: LONG });
  assert.deepEqual(sent, []);

  await blackouts.getByLabel('Minutes before each event', { exact: true }).fill('0');
  await blackouts.getByLabel('Minutes after each event', { exact: true }).fill('30');
  const file = blackouts.getByLabel('Events file (chosen in the window or the settings file)', { exact: true });
  assert.equal(await file.inputValue(), events);
  assert.equal(await file.isEditable(), false);
  await blackouts.getByLabel('Close every position as a blackout begins').check();
  await engage.click();
  await blackouts.getByText(`Do you want to engage the blackouts, 0 minutes before and 30 after each event of ${events}, closing at the start?`,
    { exact: true }).waitFor({ timeout: LONG });
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/api/guards/blackouts') && r.request().method() === 'POST'),
    blackouts.getByRole('button', { name: 'Yes', exact: true }).click(),
  ]);
  assert.equal(response.status(), 200, await response.text());
  assert.deepEqual(sent, [{ engage: true, minutesBefore: 0, minutesAfter: 30, closeAtStart: true }]);
  const held = await guardOf(page, 'blackouts');
  assert.equal(held.engaged, true);
  assert.equal(held.eventsFile, events);
  await blackouts.locator('.guard-state').filter({ hasText: 'Engaged. Blackouts: the next for Nonfarm payrolls 08:30 America/New_York' })
    .waitFor({ timeout: LONG });
  assert.equal(await file.isDisabled(), true);
  const widths = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
  assert.ok(widths[0] <= widths[1], `the page scrolls sideways: ${widths}`);

  const off = await yesTo(page, 'Disengage blackouts', '/api/guards/blackouts');
  assert.equal(off.status(), 200, await off.text());
  await engage.waitFor({ timeout: LONG });
  assert.deepEqual(await page.evaluate(() => window.cspViolations), []);
  assert.deepEqual(errors, []);
});
