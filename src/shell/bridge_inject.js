// Injected by the shell into every page at document creation, after the
// channel script. It defines the page bridge that web/src/bridge/core.ts
// binds to. The shell knows which page an answer or message belongs to, so
// nothing here tells the shell who is calling.
(function () {
  'use strict';
  if (window.__SOLVARI_BRIDGE__) return;
  var pending = new Map();
  var listeners = [];
  var early = [];
  var nextId = 1;
  var native = null;
  var waiting = [];

  function deliver(message) {
    for (var i = 0; i < listeners.length; i++) {
      try {
        listeners[i](message);
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    }
  }

  function onMessage(text) {
    var message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (message.kind === 'answer') {
      var call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value);
      else call.reject(message.value);
      return;
    }
    if (listeners.length === 0) early.push(message);
    else deliver(message);
  }

  function connect() {
    if (typeof QWebChannel !== 'function' || !window.qt || !qt.webChannelTransport) {
      setTimeout(connect, 5);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      native = channel.objects.solvari_bridge;
      native.message.connect(onMessage);
      var queued = waiting;
      waiting = [];
      for (var i = 0; i < queued.length; i++) queued[i]();
    });
  }
  connect();

  var bridge = {
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        var id = nextId++;
        var json;
        try {
          json = JSON.stringify(args === undefined || args === null ? {} : args);
        } catch (e) {
          reject(String(e && e.message ? e.message : e));
          return;
        }
        pending.set(id, { resolve: resolve, reject: reject });
        var send = function () { native.invoke(id, String(cmd), json); };
        if (native) send();
        else waiting.push(send);
      });
    },
    subscribe: function (listener) {
      if (typeof listener !== 'function') return;
      listeners.push(listener);
      if (early.length) {
        var held = early;
        early = [];
        for (var i = 0; i < held.length; i++) deliver(held[i]);
      }
    },
  };
  Object.defineProperty(window, '__SOLVARI_BRIDGE__', { value: Object.freeze(bridge), writable: false, configurable: false });
})();
