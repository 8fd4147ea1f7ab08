// The browser terminal of vindel-host serve. The host serves this page and
// everything it loads; the call runs over one WebSocket to the same host:
// to the host "d" + what was typed and "r" + "COLS,ROWS" on a resize; from
// the host the terminal's bytes (UTF-8 with ANSI sequences).
// window.talvoTerminal is the terminal, for scripted checks of its screen;
// document.body.dataset.call says "connecting", "open" or "ended".
(function () {
  'use strict';
  const terminal = new Terminal({ cursorBlink: true, scrollback: 1000 });
  const fit = new FitAddon.FitAddon();
  terminal.loadAddon(fit);
  // The canvas renderer: the DOM renderer's inline style sheets are what the
  // page's Content-Security-Policy forbids.
  terminal.loadAddon(new CanvasAddon.CanvasAddon());
  terminal.open(document.getElementById('terminal'));
  fit.fit();
  window.talvoTerminal = terminal;
  document.body.dataset.call = 'connecting';

  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(scheme + '//' + location.host + '/', 'talvo');
  socket.binaryType = 'arraybuffer';
  const open = () => socket.readyState === WebSocket.OPEN;
  const sendSize = () => { if (open()) socket.send('r' + terminal.cols + ',' + terminal.rows); };

  socket.onopen = () => {
    document.body.dataset.call = 'open';
    sendSize();
    terminal.focus();
  };
  socket.onmessage = (event) => terminal.write(new Uint8Array(event.data));
  socket.onclose = () => {
    document.body.dataset.call = 'ended';
    terminal.write('\r\n[The call has ended.]\r\n');
  };
  terminal.onData((data) => { if (open()) socket.send('d' + data); });
  terminal.onResize(sendSize);
  window.addEventListener('resize', () => fit.fit());
})();
