// Checks the payloads that sparkplug_payloads (a host-built program over the
// bridge's encoder) wrote to the folder given, decoded by sparkplug-payload:
// the NBIRTH with seq 0, bdSeq and the rebirth control, the DBIRTH with every
// metric's name, alias, datatype, value and quality, the DDATA by alias, the
// NDEATH with the same bdSeq and no seq.
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { decode } = require('./decode.js');

const dir = process.argv[2];
const read = (name) => decode(fs.readFileSync(path.join(dir, name + '.bin')));
const metric = (payload, name) => payload.metrics.find((m) => m.name === name);
let passed = 0;
let failed = 0;
function check(what, fn) {
    try {
        fn();
        passed++;
    } catch (error) {
        failed++;
        console.log(`FAILED: ${what}: ${error.message}`);
    }
}

const nbirth = read('nbirth');
const dbirth = read('dbirth');
const ddata = read('ddata');
const ndeath = read('ndeath');
const dcmd = read('dcmd');

check('NBIRTH: seq 0, bdSeq 0, the rebirth control', () => {
    assert.strictEqual(nbirth.seq, 0);
    assert.strictEqual(metric(nbirth, 'bdSeq').type, 'Int64');
    assert.strictEqual(metric(nbirth, 'bdSeq').value, 0);
    assert.strictEqual(metric(nbirth, 'Node Control/Rebirth').type, 'Boolean');
    assert.strictEqual(metric(nbirth, 'Node Control/Rebirth').value, false);
    assert.ok(nbirth.timestamp > 1.7e12 && nbirth.timestamp < 4.1e12, 'ms since the epoch');
});
check('DBIRTH: seq 1, every metric with name, alias, datatype, value, quality', () => {
    assert.strictEqual(dbirth.seq, 1);
    const want = [
        ['Pump1', 1, 'Double', 12.5],
        ['Motor1Run', 2, 'UInt8', 1],
        ['BatchCount', 3, 'Int32', -42],
        ['Banner', 4, 'String', 'Line A up'],
    ];
    assert.strictEqual(dbirth.metrics.length, want.length);
    want.forEach(([name, alias, type, value], i) => {
        const m = dbirth.metrics[i];
        assert.strictEqual(m.name, name);
        assert.strictEqual(m.alias, alias);
        assert.strictEqual(m.type, type);
        assert.strictEqual(m.value, value, name);
        assert.strictEqual(m.properties.Quality.type, 'Int32');
        assert.strictEqual(m.properties.Quality.value, 192);
    });
});
check('DDATA: seq 2, the changes by alias alone', () => {
    assert.strictEqual(ddata.seq, 2);
    assert.strictEqual(ddata.metrics.length, 1);
    assert.strictEqual(ddata.metrics[0].name, undefined);
    assert.strictEqual(ddata.metrics[0].alias, 1);
    assert.strictEqual(ddata.metrics[0].value, 13.75);
    assert.strictEqual(ddata.metrics[0].properties.Quality.value, 24);
});
check('NDEATH: the same bdSeq, no seq', () => {
    assert.strictEqual(metric(ndeath, 'bdSeq').value, 0);
    assert.ok(ndeath.seq === undefined || ndeath.seq === null, 'no seq');
});
check('a DCMD the bridge made reads as a Boolean write by alias', () => {
    assert.strictEqual(dcmd.metrics[0].alias, 2);
    assert.strictEqual(dcmd.metrics[0].type, 'Boolean');
    assert.strictEqual(dcmd.metrics[0].value, true);
});
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
