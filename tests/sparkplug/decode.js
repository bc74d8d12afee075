// Decodes Sparkplug B payloads with the npm registry's sparkplug-payload
// (Eclipse Tahu's JavaScript codec), independently of the bridge's own
// decoder. Two uses:
//
//   node decode.js FILE...      each file's payload as one line of JSON
//   require('./decode.js')      decode(buffer) for a test's own checks
//
// 64-bit integers come out as numbers (they stay below 2^53 here: times in
// ms, seq, bdSeq, aliases).
'use strict';

const fs = require('fs');
const sparkplug = require('sparkplug-payload').get('spBv1.0');

function plain(value) {
    if (value === null || value === undefined) return value;
    if (typeof value === 'object' && typeof value.toNumber === 'function' && 'low' in value) {
        return value.toNumber();
    }
    if (Buffer.isBuffer(value) || value instanceof Uint8Array) return Buffer.from(value).toString('hex');
    if (Array.isArray(value)) return value.map(plain);
    if (typeof value === 'object') {
        const out = {};
        for (const key of Object.keys(value)) out[key] = plain(value[key]);
        return out;
    }
    return value;
}

function decode(bytes) {
    return plain(sparkplug.decodePayload(new Uint8Array(bytes)));
}

module.exports = { decode };

if (require.main === module) {
    for (const file of process.argv.slice(2)) {
        process.stdout.write(JSON.stringify(decode(fs.readFileSync(file))) + '\n');
    }
}
