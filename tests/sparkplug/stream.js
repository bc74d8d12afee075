// Reads what a subscriber saw of the Sparkplug B namespace, one message a
// line as `mosquitto_sub -F '%t %x'` prints it (the topic, then the payload
// in hex), decodes each payload with sparkplug-payload, and checks it:
//
//   node stream.js FILE count TYPE N        at least N messages of TYPE
//                                            (NBIRTH, DDATA, ...)
//   node stream.js FILE metric TYPE NAME VALUE
//                                            the last message of TYPE has the
//                                            metric NAME (by name, or in data
//                                            by the alias the DBIRTH before it
//                                            gave) with VALUE (JSON)
//   node stream.js FILE order               no data before an NBIRTH, no
//                                            device data before a DBIRTH
//   node stream.js FILE seq                 seq 0 on each NBIRTH, each message
//                                            after it the next (after 255, 0),
//                                            none on NDEATH
//   node stream.js FILE bdseq               the last NDEATH's bdSeq is the one
//                                            of the NBIRTH before it
//   node stream.js FILE show                every message decoded, a line each
//
// Exits 0 when the check holds; else prints why and the messages, and
// exits 1.
'use strict';

const fs = require('fs');
const { decode } = require('./decode.js');

const [file, check, ...args] = process.argv.slice(2);
const messages = fs
    .readFileSync(file, 'utf8')
    .split('\n')
    // A host's STATE is JSON, not a payload of the edge node's.
    .filter((line) => line.startsWith('spBv1.0/') && !line.startsWith('spBv1.0/STATE/'))
    .map((line) => {
        const [topic, hex] = line.split(' ');
        const type = topic.split('/')[2];
        let payload = null;
        let error = null;
        try {
            payload = decode(Buffer.from(hex || '', 'hex'));
        } catch (e) {
            error = e.message;
        }
        return { topic, type, payload, error };
    });

function fail(why) {
    console.log(`stream.js ${check}: ${why}`);
    for (const m of messages) console.log(`  ${m.topic} ${m.error || JSON.stringify(m.payload)}`);
    process.exit(1);
}

// The edge node's own messages; the commands of the test are shown but not
// checked.
const edgeTypes = ['NBIRTH', 'NDATA', 'NDEATH', 'DBIRTH', 'DDATA', 'DDEATH'];
const edge = messages.filter((m) => edgeTypes.includes(m.type));

const undecoded = messages.find((m) => m.error);
if (undecoded && check !== 'show') fail(`${undecoded.topic} does not decode: ${undecoded.error}`);

const bdSeqOf = (m) => (m.payload.metrics.find((x) => x.name === 'bdSeq') || {}).value;

switch (check) {
    case 'show':
        for (const m of messages) console.log(`${m.topic} ${m.error || JSON.stringify(m.payload)}`);
        break;
    case 'count': {
        const n = messages.filter((m) => m.type === args[0]).length;
        if (n < Number(args[1])) fail(`${n} messages of ${args[0]}, not ${args[1]}`);
        break;
    }
    case 'metric': {
        const [type, name, value] = args;
        let names = {};
        let found;
        for (const m of messages) {
            if (m.type === 'DBIRTH') {
                names = {};
                for (const x of m.payload.metrics) names[x.alias] = x.name;
            }
            if (m.type !== type) continue;
            found = m.payload.metrics.find((x) => (x.name || names[x.alias]) === name);
        }
        if (!found) fail(`the last ${type} has no metric ${name}`);
        if (JSON.stringify(found.value) !== value) {
            fail(`${name} is ${JSON.stringify(found.value)}, not ${value}`);
        }
        break;
    }
    case 'order': {
        let node = false;
        let device = false;
        for (const m of edge) {
            if (m.type === 'NBIRTH') node = true;
            if (m.type === 'DBIRTH') {
                if (!node) fail('a DBIRTH before any NBIRTH');
                device = true;
            }
            if (m.type === 'DDEATH' || m.type === 'NDEATH') device = false;
            if (m.type === 'NDEATH') node = false;
            if (m.type === 'DDATA' && !device) fail('DDATA without a DBIRTH before it');
            if (m.type === 'NDATA' && !node) fail('NDATA without an NBIRTH before it');
        }
        break;
    }
    case 'seq': {
        let expected = null;
        for (const m of edge) {
            const seq = m.payload.seq;
            if (m.type === 'NDEATH') {
                if (seq !== undefined && seq !== null) fail('an NDEATH with a seq');
                continue;
            }
            if (m.type === 'NBIRTH') {
                if (seq !== 0) fail(`an NBIRTH with seq ${seq}`);
            } else if (expected === null) {
                fail(`${m.topic} before any NBIRTH`);
            } else if (seq !== expected) {
                fail(`${m.topic} has seq ${seq}, not ${expected}`);
            }
            expected = (seq + 1) % 256;
        }
        break;
    }
    case 'bdseq': {
        let birth;
        let death;
        for (const m of messages) {
            if (m.type === 'NBIRTH') birth = bdSeqOf(m);
            if (m.type === 'NDEATH') death = { bdSeq: bdSeqOf(m), birth };
        }
        if (!death) fail('no NDEATH');
        if (death.bdSeq === undefined || death.bdSeq !== death.birth) {
            fail(`the NDEATH's bdSeq ${death.bdSeq} is not the NBIRTH's ${death.birth}`);
        }
        break;
    }
    default:
        console.log('usage: node stream.js FILE count|metric|order|seq|bdseq|show ...');
        process.exit(2);
}
