// Preloaded into Node test peers (node -r): every server they start listens
// on 127.0.0.1 only, whatever address the peer asked for.
const net = require('net');
const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
    const first = args[0];
    if (typeof first === 'number' || (typeof first === 'string' && /^\d+$/.test(first))) {
        const callback = args.find((arg) => typeof arg === 'function');
        return callback ? listen.call(this, Number(first), '127.0.0.1', callback)
                        : listen.call(this, Number(first), '127.0.0.1');
    }
    if (first && typeof first === 'object' && !Array.isArray(first) && first.port !== undefined) {
        args[0] = { ...first, host: '127.0.0.1' };
    }
    return listen.apply(this, args);
};
