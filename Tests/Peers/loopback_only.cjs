// Preloaded into Node test peers (node -r): every server they start listens
// on 127.0.0.1 only, whatever address the peer asked for. The patch sits where
// Node binds the handle, so a listen stays as synchronous as it was.
const net = require('net');
const bind = net.Server.prototype._listen2;
net.Server.prototype._listen2 = function (address, port, addressType, backlog, fd, flags) {
    if (!(typeof fd === 'number' && fd >= 0) && (address === null || address === undefined || address === '::'
        || address === '0.0.0.0' || address === 'localhost' || address === '::1')) {
        address = '127.0.0.1';
        addressType = 4;
    }
    return bind.call(this, address, port, addressType, backlog, fd, flags);
};
