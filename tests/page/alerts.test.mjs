// The alerts panel, opened from the toolbar's menu: the core's rules listed
// with their enable box, edit and delete; the form refusing a bad number
// before the core sees it and showing the core's own refusal; and the
// alerts fired this session, newest first, bounded, their texts as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useViewer } from './harness.mjs';

const env = useViewer();

const RULE = { id: 'big', symbol: 'ABAT', kind: 'large_print', enabled: true, cooldown_s: 30, value: 5000,
  unit: 'shares', side: 'bid', description: 'ABAT print of at least 5000 shares at the bid' };

async function openPanel(v, rules) {
  await v.clickInMenu('#alerts-btn');
  await v.waitForCalls('list_alert_rules');
  await v.resolve('list_alert_rules', { rules });
  await v.page.locator('#alert-rules-body').filter({ hasNotText: 'Reading' }).waitFor();
}

test('the rules are listed, saved from the form, enabled and deleted', async () => {
  const v = await env.open();
  await openPanel(v, [RULE]);
  assert.deepEqual(await v.rows('#alert-rules-body'),
    [['', 'big', 'ABAT print of at least 5000 shares at the bid \u00B7 30 s', 'EditDelete']]);

  // A new price rule from the form.
  await v.page.fill('#alert-form [name=id]', 'up');
  await v.page.fill('#alert-form [name=symbol]', 'abat');
  await v.page.selectOption('#alert-kind', 'price');
  await v.page.selectOption('#alert-form [name=source]', 'ask');
  await v.page.fill('#alert-form [name=value]', '10.5');
  await v.page.click('#alert-save');
  const [save] = await v.waitForCalls('save_alert_rule');
  assert.deepEqual(save.args, { rule: { id: 'up', symbol: 'ABAT', kind: 'price', enabled: true, cooldown_s: 30,
    value: 10.5, source: 'ask', crossing: 'above' } });
  const up = { ...save.args.rule, description: 'ABAT ask crossed above 10.5' };
  await v.resolve('save_alert_rule', { rules: [RULE, up] });
  await v.page.locator('#alert-rules-body tr').nth(1).waitFor();
  assert.equal((await v.rows('#alert-rules-body'))[1][2], 'ABAT ask crossed above 10.5 \u00B7 30 s');

  // The box turns the rule off through the same command.
  await v.page.locator('#alert-rules-body tr').first().locator('input[type=checkbox]').uncheck();
  const saves = await v.waitForCalls('save_alert_rule', 2);
  assert.equal(saves[1].args.rule.enabled, false);
  assert.equal(saves[1].args.rule.id, 'big');
  await v.resolve('save_alert_rule', { rules: [{ ...RULE, enabled: false }, up] });

  // Edit fills the form with the rule.
  await v.page.locator('#alert-rules-body tr').nth(1).getByText('Edit').click();
  assert.equal(await v.page.inputValue('#alert-form [name=id]'), 'up');
  assert.equal(await v.page.inputValue('#alert-kind'), 'price');
  assert.equal(await v.page.inputValue('#alert-form [name=source]'), 'ask');
  assert.equal(await v.page.isVisible('#alert-form [name=unit]'), false, 'only the kind\'s own members show');

  await v.page.locator('#alert-rules-body tr').first().getByText('Delete').click();
  const [del] = await v.waitForCalls('delete_alert_rule');
  assert.deepEqual(del.args, { id: 'big' });
  await v.resolve('delete_alert_rule', { rules: [up] });
  await v.page.waitForFunction(() => document.querySelectorAll('#alert-rules-body tr').length === 1);
  await v.close();
});

test('a bad field is named, by the form or by the core', async () => {
  const v = await env.open();
  await openPanel(v, []);
  assert.deepEqual(await v.rows('#alert-rules-body'), [['No rules yet.']]);

  const cases = [
    { fill: { id: '', value: '1' }, error: 'id: missing' },
    { fill: { id: 'a', value: 'ten' }, error: 'value: missing or not a number' },
    { fill: { id: 'a', value: '1', cooldown_s: '1.5' }, error: 'cooldown_s: whole seconds from 0 to 86400' },
  ];
  for (const c of cases) {
    for (const [name, text] of Object.entries({ cooldown_s: '', ...c.fill })) {
      await v.page.fill(`#alert-form [name=${name}]`, text);
    }
    await v.page.click('#alert-save');
    assert.equal(await v.text('#alerts-message'), c.error);
  }
  assert.deepEqual(await v.calls('save_alert_rule'), [], 'nothing reached the core');

  await v.page.fill('#alert-form [name=cooldown_s]', '');
  await v.page.fill('#alert-form [name=value]', '-1');
  await v.page.click('#alert-save');
  await v.waitForCalls('save_alert_rule');
  await v.reject('save_alert_rule', 'value: a price above 0 and at most 10000000');
  await v.page.locator('#alerts-message').filter({ hasText: 'value:' }).waitFor();
  assert.equal(await v.text('#alerts-message'), 'value: a price above 0 and at most 10000000');
  assert.equal(await v.page.inputValue('#alert-form [name=id]'), 'a', 'a refused rule stays in the form');
  await v.close();
});

test('fired alerts are listed newest first, bounded, their texts as text', async () => {
  const v = await env.open();
  const fire = (n, text = `rule ${n} fired`, replay = false) => v.emit('alert', { rule_id: `r${n}`, symbol: 'ABAT',
    text, time: '2027-01-04T14:00:00.000Z', time_ms: Date.UTC(2027, 0, 4, 14, 0, n % 60), replay, values: {} });
  // Fired while the panel is closed: kept for when it opens.
  await fire(1, '<img src=x onerror=alert(1)> crossed');
  await fire(2, 'from the recording', true);
  await openPanel(v, []);
  const rows = await v.rows('#alerts-fired-body');
  assert.equal(rows.length, 2);
  assert.deepEqual(rows.map((r) => r.slice(1)), [['r2', 'from the recording (replay)'],
    ['r1', '<img src=x onerror=alert(1)> crossed']]);
  assert.equal(await v.page.locator('#alerts-fired-body img').count(), 0, 'a text is never markup');

  for (let n = 3; n <= 60; ++n) await fire(n);
  const all = await v.rows('#alerts-fired-body');
  assert.equal(all.length, 50);
  assert.equal(all[0][1], 'r60');
  assert.equal(all[49][1], 'r11');

  await v.page.keyboard.press('Escape');
  assert.equal(await v.page.isVisible('#alerts-overlay'), false);
  await v.close();
});
