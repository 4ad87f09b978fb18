// Renders the alerts panel with a few rules and fired alerts into
// docs/alerts-panel.png, for a person to look at. Run with:
//   node alerts_screenshot.mjs [output.png]
import { join, resolve } from 'node:path';
import { launchBrowser, openViewer, PAGE_DIR, startServer } from './harness.mjs';

const output = resolve(process.argv[2] || join(PAGE_DIR, '..', 'docs', 'alerts-panel.png'));
const rules = [
  { id: 'ask-up', symbol: 'ABAT', kind: 'price', enabled: true, cooldown_s: 30, value: 2.5, source: 'ask',
    crossing: 'above', description: 'ABAT ask crossed above 2.5' },
  { id: 'block', symbol: '', kind: 'large_print', enabled: true, cooldown_s: 30, value: 50000, unit: 'dollars',
    side: 'bid', description: 'print of at least $50000 at the bid' },
  { id: 'pressure', symbol: 'ABAT', kind: 'pressure', enabled: false, cooldown_s: 60, value: 2.5,
    description: 'ABAT book pressure z beyond \u00b12.5' },
  { id: 'stale', symbol: '', kind: 'feed', enabled: true, cooldown_s: 30, value: 5, condition: 'stale',
    description: 'feed stale for 5 s' },
];
const { server, url } = await startServer();
const browser = await launchBrowser();
try {
  const v = await openViewer(browser.context, url, { state: { symbol: 'ABAT' } });
  await v.page.setViewportSize({ width: 1000, height: 700 });
  await v.emit('connection-status', { connected: true, symbol: 'ABAT', ibkr_rows: 10, protocol: 'ws' });
  const at = Date.now();
  await v.emit('alert', { rule_id: 'stale', symbol: 'ABAT', text: 'feed stale for 5 s', time: '', time_ms: at - 65000,
    replay: false, values: {} });
  await v.emit('alert', { rule_id: 'ask-up', symbol: 'ABAT', text: 'ABAT ask crossed above 2.5', time: '',
    time_ms: at - 4000, replay: false, values: {} });
  await v.clickInMenu('#alerts-btn');
  await v.waitForCalls('list_alert_rules');
  await v.resolve('list_alert_rules', { rules });
  await v.page.selectOption('#alert-kind', 'pulled');
  await v.page.fill('#alert-form [name=id]', 'pulled-bid');
  await v.page.fill('#alert-form [name=value]', '-5');
  await v.page.evaluate(() => { document.getElementById('alerts-message').textContent = 'value: from 1 to 1000000000000 shares'; });
  await v.page.screenshot({ path: output });
  await v.close();
} finally {
  await browser.close();
  server.close();
}
