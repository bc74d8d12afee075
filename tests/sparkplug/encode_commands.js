// Writes the commands a host sends, encoded by sparkplug-payload, to the
// folder given: ncmd.bin (a rebirth) and dcmd.bin (writes by alias and by
// name, and one to an alias the edge node lacks).
'use strict';

const fs = require('fs');
const path = require('path');
const sparkplug = require('sparkplug-payload').get('spBv1.0');

const dir = process.argv[2];
const now = Date.now();
const save = (name, payload) =>
    fs.writeFileSync(path.join(dir, name + '.bin'), Buffer.from(sparkplug.encodePayload(payload)));

save('tahu_ncmd', {
    timestamp: now,
    metrics: [{ name: 'Node Control/Rebirth', type: 'Boolean', value: true }],
});
save('tahu_dcmd', {
    timestamp: now,
    metrics: [
        { alias: 2, type: 'Boolean', value: false },
        { alias: 1, type: 'Double', value: 42.5 },
        { alias: 3, type: 'Int32', value: -7 },
        { name: 'Banner', type: 'String', value: 'Line B down' },
        { alias: 9, type: 'Double', value: 1 },
    ],
});
