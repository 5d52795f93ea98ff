// A stand-in for the host's side of the bridge: window.__CORVANE__ as the host injects it.
// Messages go through JSON like the real one; answers arrive later, as the host's reply
// scripts do, by calling window["_" + id].
export const KEY = 'ab'.repeat(32);

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Thrown by a handler to make the host answer through the error function.
export class Refusal {
  constructor(text) {
    this.text = text;
  }
}

export const refuse = (text) => {
  throw new Refusal(text);
};

export function sampleCategories() {
  return [
    { id: 1, name: 'American Truck Simulator', icon: 'fas fa-truck', color: '#ff6b35', mod_count: 12 },
    { id: 2, name: 'Farming Simulator', icon: 'fas fa-tractor', color: '#4caf50', mod_count: 3 },
  ];
}

export function sampleMod(id, extra = {}) {
  return {
    id,
    name: `Mod number ${id}`,
    title: `Mod number ${id}`,
    description: `Description of ${id}`,
    author: 'Wren',
    version: '2.1',
    category: 'American Truck Simulator',
    category_color: '#ff6b35',
    category_icon: 'fas fa-truck',
    main_image_url: `/images/mod-${id}.png`,
    rating: 4.5,
    downloads: 120,
    ...extra,
  };
}

export function localRow(modId, extra = {}) {
  return {
    id: String(modId + 100),
    mod_id: String(modId),
    name: `Mod number ${modId}`,
    description: 'Saved mod',
    author: 'Wren',
    version: '1.0',
    category: 'American Truck Simulator',
    category_color: '#ff6b35',
    category_icon: 'fas fa-truck',
    file_path: `/tmp/mods/${modId}.scs`,
    enabled: 'true',
    downloaded_at: '2024-05-01 12:30:00',
    ...extra,
  };
}

export function defaultHandlers() {
  return {
    get_site_info: () => ({ site_name: 'Corvane', site_description: 'Mods', site_url: 'https://cat.test', version: '3.0.0' }),
    get_categories: () => ({ success: true, categories: sampleCategories() }),
    get_mods: () => ({ success: true, data: [sampleMod(1), sampleMod(2)] }),
    get_local_mods: () => [],
    get_category_settings: () => [],
    search_mods: () => [],
    download_mod: (args) => `/tmp/mods/${args.modId}.scs`,
    delete_mod: () => null,
    save_category_setting: () => null,
    select_folder: () => null,
  };
}

export function installBridge({ handlers = {}, settings = {} } = {}) {
  const table = { ...defaultHandlers(), ...handlers };
  const messages = [];
  const listeners = [];
  let nextEventId = 1;

  function answer(id, value) {
    const fn = window[`_${id}`];
    if (typeof fn === 'function') fn(value);
  }

  function handle(message) {
    if (message.cmd === 'plugin:event|listen') {
      const eventId = nextEventId++;
      listeners.push({ event: message.event, handler: message.handler, eventId });
      return eventId;
    }
    if (message.cmd === 'plugin:event|unlisten') {
      const at = listeners.findIndex((l) => l.eventId === message.eventId);
      if (at >= 0) listeners.splice(at, 1);
      return null;
    }
    const fn = table[message.cmd];
    if (!fn) refuse(`command ${message.cmd} not found`);
    const { cmd: _c, callback: _cb, error: _e, __invokeKey: _k, ...args } = message;
    return fn(args);
  }

  const bridge = {
    postMessage(message) {
      const sent = JSON.parse(JSON.stringify({ ...message, __invokeKey: 'run-key' }));
      messages.push(sent);
      Promise.resolve()
        .then(() => handle(sent))
        .then(
          (value) => answer(sent.callback, value === undefined ? null : value),
          (e) => answer(sent.error, e instanceof Refusal ? e.text : String(e)),
        );
    },
    settings: { catalogueUrl: 'https://cat.test', apiKey: KEY, ...settings },
  };
  window.__CORVANE__ = bridge;

  return {
    messages,
    listeners,
    handlers: table,
    // The commands sent, subscriptions written as "listen:<event>".
    commands: () =>
      messages.map((m) => (m.cmd === 'plugin:event|listen' ? `listen:${m.event}` : m.cmd)),
    sent: (cmd) => messages.filter((m) => m.cmd === cmd),
    // Calls the page's function `_id` at once, as a delivery of the host does.
    answer: (id, value) => answer(id, value),
    emit(event, payload) {
      for (const l of listeners.filter((x) => x.event === event)) {
        window[`_${l.handler}`]?.({ event, id: l.eventId, payload });
      }
    },
  };
}
