// The page's table of commands against the one the host prints (its argument is the printer):
// the same commands with the same argument keys and types, the same documents read as bodies, the
// same refused commands and the same failure codes. Run by ctest.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { FAILURE_CODES, HOST_COMMANDS, REFUSED_COMMANDS } from '../../web/js/platform/commands.js';

const host = JSON.parse(execFileSync(process.argv[2], { encoding: 'utf8' }));
const page = Object.fromEntries(Object.entries(HOST_COMMANDS)
  .map(([name, { args, answersDocument }]) => [name, { args: { ...args }, answersDocument }]));

assert.deepEqual(Object.keys(page).sort(), Object.keys(host.commands).sort(), 'the same commands');
for (const name of Object.keys(host.commands)) assert.deepEqual(page[name], host.commands[name], name);
assert.deepEqual([...REFUSED_COMMANDS].sort(), [...host.refused].sort(), 'the same refused commands');
assert.deepEqual([...FAILURE_CODES], host.failures, 'the same failure codes in the same order');
console.log(`${Object.keys(host.commands).length} commands and ${host.failures.length} failure codes agree`);
