// The whole checkout in a real browser: Debian's chromium, driven by playwright-core.
//
//   node checkout.mjs SHOP_URL CA_OR_CERT_FILE SCREENSHOT_DIR
//
// Opens SHOP_URL/prg/checkout, orders 12.50 CHF, pays on the gateway's widget with the VISA
// test card and expects the result page to say "successfully processed", with every page and
// resource of SHOP_URL loaded over HTTP/2. Screenshots of the
// three pages go to SCREENSHOT_DIR. The browser trusts only the key of the sandbox servers'
// certificate (CERT_FILE), not every certificate. Exits 0 on success, 1 with the reason.
import { X509Certificate, createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const STEP_TIMEOUT_MS = 20000;

function findChromium() {
  try {
    return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error('chromium is not on PATH (Debian package "chromium"; ./dev installs it)');
  }
}

// The base64 SHA-256 of the certificate's public key, the form chromium's SPKI list takes.
function spkiHash(certFile) {
  const certificate = new X509Certificate(readFileSync(certFile));
  const spki = certificate.publicKey.export({ type: 'spki', format: 'der' });
  return createHash('sha256').update(spki).digest('base64');
}

// Every page and resource of lwhttpd's own came over HTTP/2 (ALPN h2), as the browser saw it.
async function expectHttp2(page, shopUrl, step) {
  const origin = new URL(shopUrl).origin;
  const loads = await page.evaluate((shop) => performance.getEntries()
    .filter((entry) => ['navigation', 'resource'].includes(entry.entryType) && entry.name.startsWith(shop))
    .map((entry) => [entry.name, entry.nextHopProtocol]), origin);
  if (loads.length === 0 || loads.some(([, protocol]) => protocol !== 'h2')) {
    throw new Error(`${step}: not everything from lwhttpd came over HTTP/2: ${JSON.stringify(loads)}`);
  }
}

async function checkout(page, shopUrl, shots) {
  await page.goto(`${shopUrl}/prg/checkout`);
  await page.waitForSelector('form#checkout');
  await expectHttp2(page, shopUrl, 'order form');
  await page.screenshot({ path: join(shots, '1-order-form.png'), fullPage: true });

  await page.fill('input[name=AMT]', '12.50');
  await page.selectOption('select[name=CUR]', 'CHF');
  await Promise.all([page.waitForURL(/\/prg\/checkout/), page.click('input[type=submit]')]);

  // The gateway's script turns the widget form into a card form.
  await page.waitForSelector('form.paymentWidgets[data-widget=ready]');
  await expectHttp2(page, shopUrl, 'payment widget');
  const heading = await page.textContent('h1');
  if (!/Checkout Amount:\s+12\.50 CHF/.test(heading)) throw new Error(`widget heading: ${heading}`);
  const [month, year] = await page.evaluate(() => ['Month', 'Year'].map(
    (part) => document.querySelector(`select[name="card.expiry${part}"]`).value));
  const now = new Date();
  if (Number(year) * 12 + Number(month) < now.getFullYear() * 12 + now.getMonth() + 1) {
    throw new Error(`the widget preselects an expiry already past: ${month}/${year}`);
  }
  await page.fill('input[name="card.number"]', '4200000000000000');
  await page.fill('input[name="card.holder"]', 'Jane Roe');
  await page.selectOption('select[name="card.expiryMonth"]', '12');
  await page.selectOption('select[name="card.expiryYear"]', String(new Date().getFullYear() + 2));
  await page.fill('input[name="card.cvv"]', '123');
  await page.screenshot({ path: join(shots, '2-payment-widget.png'), fullPage: true });

  await Promise.all([page.waitForURL(/\/prg\/CheckoutResult\?/), page.click('button[type=submit]')]);
  const result = await page.textContent('pre');
  await expectHttp2(page, shopUrl, 'payment result');
  await page.screenshot({ path: join(shots, '3-payment-result.png'), fullPage: true });
  if (!result.includes('successfully processed')) throw new Error(`result page: ${result}`);
  const url = new URL(page.url());
  if (!/^\/v1\/checkouts\/[0-9A-F]{32}\/payment$/.test(url.searchParams.get('resourcePath'))) {
    throw new Error(`result page address: ${page.url()}`);
  }
}

async function main() {
  const [shopUrl, certFile, shots] = process.argv.slice(2);
  if (!shopUrl || !certFile || !shots) {
    console.error('usage: node checkout.mjs SHOP_URL CERT_FILE SCREENSHOT_DIR');
    return 2;
  }
  mkdirSync(shots, { recursive: true });
  const profile = mkdtempSync(join(tmpdir(), 'webcheckout-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                // Chromium still asks for its own services' names now and then (autofill,
                // updates, accounts): no name but the sandbox's may reach a DNS server.
                '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1',
                `--ignore-certificate-errors-spki-list=${spkiHash(certFile)}`];
  // Chromium's sandbox cannot start as root.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: findChromium(), headless: true, args, timeout: STEP_TIMEOUT_MS,
    });
    const page = context.pages()[0] || await context.newPage();
    page.setDefaultTimeout(STEP_TIMEOUT_MS);
    page.on('console', (message) => console.log(`browser console: ${message.text()}`));
    page.on('pageerror', (error) => console.log(`browser page error: ${error.message}`));
    await checkout(page, shopUrl, shots);
    console.log('checkout completed: successfully processed');
    return 0;
  } catch (error) {
    console.error(`checkout failed: ${error.message}`);
    return 1;
  } finally {
    if (context) await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

process.exitCode = await main();
