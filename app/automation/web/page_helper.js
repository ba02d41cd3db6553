// The page helper of the hidden web page. It runs in its own script world, so page scripts
// cannot see or replace it; it shares the document with them. Every function returns a plain
// object and never throws into the page: a refusal is {error: text}.
globalThis.__orvel = (function () {
  'use strict';

  let refs = new Map();
  let lastMutation = Date.now();
  let observer = null;
  // Set once a navigation of this document has begun (a form sent, a link followed, a script
  // leaving): the engine reports the load a moment later, and the page that is going away is
  // not yet the quiet page an action waits for.
  let leaving = false;
  try {
    window.addEventListener('beforeunload', function () { leaving = true; }, true);
  } catch (e) {
    // Without the listener the load's own report is waited for alone.
  }

  function installObserver() {
    if (observer) return;
    try {
      const target = document.documentElement || document;
      const o = new MutationObserver(function () { lastMutation = Date.now(); });
      o.observe(target, { childList: true, attributes: true, characterData: true, subtree: true });
      observer = o;
    } catch (e) {
      // A document that cannot be watched reads as quiet since the helper came.
    }
  }
  installObserver();
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', installObserver, { once: true });
  }

  function norm(s) {
    return String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  }
  function cut(s, n) {
    return s.length > n ? s.slice(0, n) : s;
  }
  function q(s) {
    return JSON.stringify(s);
  }
  function attr(el, name) {
    return el.getAttribute ? el.getAttribute(name) : null;
  }
  function blank(s) {
    return s == null || norm(s) === '';
  }
  function tag(el) {
    return String(el.localName || el.tagName || '').toLowerCase();
  }
  function renderedText(el) {
    const t = (typeof el.innerText === 'string') ? el.innerText : el.textContent;
    return norm(t);
  }

  const noRoleTags = new Set(['script', 'style', 'noscript', 'template', 'head', 'meta', 'link', 'title', 'base']);
  const implicitRoles = {
    header: 'banner', footer: 'contentinfo', nav: 'navigation', main: 'main', aside: 'complementary',
    form: 'form', article: 'article', dialog: 'dialog', table: 'table', thead: 'rowgroup',
    tbody: 'rowgroup', tfoot: 'rowgroup', tr: 'row', th: 'columnheader', td: 'cell', ul: 'list',
    ol: 'list', menu: 'list', li: 'listitem', figure: 'figure', details: 'group', fieldset: 'group',
    summary: 'button', button: 'button', hr: 'separator', progress: 'progressbar', meter: 'meter',
    output: 'status', blockquote: 'blockquote', code: 'code', pre: 'code', p: 'paragraph',
    h1: 'heading', h2: 'heading', h3: 'heading', h4: 'heading', h5: 'heading', h6: 'heading',
    textarea: 'textbox', option: 'option', iframe: 'iframe', video: 'video', audio: 'audio',
    canvas: 'img', svg: 'img'
  };

  function inputType(el) {
    return String(attr(el, 'type') || 'text').toLowerCase();
  }

  function roleOf(el) {
    const r = attr(el, 'role');
    if (r != null) {
      const first = r.trim().split(/\s+/)[0];
      if (first) return first;
    }
    const t = tag(el);
    if (noRoleTags.has(t)) return null;
    if (t === 'a' || t === 'area') return el.hasAttribute('href') ? 'link' : 'generic';
    if (t === 'input') {
      const type = inputType(el);
      if (type === 'hidden') return null;
      if (['button', 'submit', 'reset', 'image', 'file'].includes(type)) return 'button';
      if (type === 'checkbox') return 'checkbox';
      if (type === 'radio') return 'radio';
      if (type === 'range') return 'slider';
      if (type === 'number') return 'spinbutton';
      if (type === 'search') return 'searchbox';
      return el.hasAttribute('list') ? 'combobox' : 'textbox';
    }
    if (t === 'select') return (el.multiple || el.size > 1) ? 'listbox' : 'combobox';
    if (t === 'img') return (el.hasAttribute('alt') && attr(el, 'alt') === '') ? 'presentation' : 'img';
    if (t === 'section') {
      return (el.hasAttribute('aria-label') || el.hasAttribute('aria-labelledby')) ? 'region' : 'generic';
    }
    return Object.prototype.hasOwnProperty.call(implicitRoles, t) ? implicitRoles[t] : 'generic';
  }

  function isHidden(el) {
    if (attr(el, 'aria-hidden') === 'true') return true;
    if (tag(el) === 'option') return false;
    let style = null;
    try { style = getComputedStyle(el); } catch (e) { style = null; }
    if (style) {
      if (style.display === 'none') return true;
      if (style.visibility === 'hidden' || style.visibility === 'collapse') return true;
      if (style.display === 'contents') return false;
    }
    return typeof el.getClientRects === 'function' && el.getClientRects().length === 0;
  }

  const contentNamedRoles = new Set(['button', 'link', 'heading', 'cell', 'columnheader', 'rowheader',
    'option', 'tab', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'treeitem', 'switch', 'checkbox',
    'radio', 'tooltip']);
  const labelledTags = new Set(['input', 'textarea', 'select', 'meter', 'progress']);

  function nameOf(el, role) {
    const label = attr(el, 'aria-label');
    if (!blank(label)) return norm(label);
    const by = attr(el, 'aria-labelledby');
    if (by != null) {
      const parts = [];
      for (const id of by.trim().split(/\s+/)) {
        if (!id) continue;
        const ref = document.getElementById(id);
        const t = ref ? norm(ref.textContent) : '';
        if (t) parts.push(t);
      }
      if (parts.length) return parts.join(' ');
    }
    const t = tag(el);
    if (labelledTags.has(t)) {
      const labels = el.labels ? Array.from(el.labels).map(renderedText).filter(Boolean) : [];
      if (labels.length) return norm(labels.join(' '));
      if (t === 'input') {
        const type = inputType(el);
        if (type === 'button' || type === 'submit' || type === 'reset') {
          const v = attr(el, 'value');
          if (v != null && norm(v)) return norm(v);
          return type === 'submit' ? 'Submit' : type === 'reset' ? 'Reset' : '';
        }
        if (type === 'image') {
          if (!blank(attr(el, 'alt'))) return norm(attr(el, 'alt'));
          if (!blank(attr(el, 'title'))) return norm(attr(el, 'title'));
          return 'Submit';
        }
      }
      if (!blank(attr(el, 'placeholder'))) return norm(attr(el, 'placeholder'));
      if (!blank(attr(el, 'title'))) return norm(attr(el, 'title'));
      return '';
    }
    if (t === 'img' || t === 'area') {
      if (!blank(attr(el, 'alt'))) return norm(attr(el, 'alt'));
      if (!blank(attr(el, 'title'))) return norm(attr(el, 'title'));
      return '';
    }
    if (t === 'svg') {
      const title = el.querySelector ? el.querySelector('title') : null;
      if (title && norm(title.textContent)) return norm(title.textContent);
      if (!blank(label)) return norm(label);
    }
    if (contentNamedRoles.has(role)) {
      const text = cut(renderedText(el), 200);
      if (text) return text;
    }
    const title = attr(el, 'title');
    return blank(title) ? '' : norm(title);
  }

  const interactiveRoles = new Set(['link', 'button', 'textbox', 'searchbox', 'checkbox', 'radio',
    'combobox', 'listbox', 'option', 'spinbutton', 'slider', 'switch', 'tab', 'menuitem',
    'menuitemcheckbox', 'menuitemradio', 'treeitem']);

  function isInteractive(el, role) {
    if (interactiveRoles.has(role)) return true;
    if (el.isContentEditable) return true;
    if (el.hasAttribute('onclick')) return true;
    const t = tag(el);
    if (t !== 'body' && t !== 'html' && el.hasAttribute('tabindex') && el.tabIndex >= 0) return true;
    return false;
  }

  const valueRoles = new Set(['textbox', 'searchbox', 'spinbutton', 'combobox', 'slider', 'listbox']);

  function valueOf(el, role) {
    if (!valueRoles.has(role)) return '';
    const t = tag(el);
    if (t === 'select') {
      return Array.from(el.selectedOptions || []).map(o => norm(o.text)).filter(Boolean).join(', ');
    }
    if (t === 'input' || t === 'textarea') {
      const v = String(el.value == null ? '' : el.value);
      if (t === 'input' && inputType(el) === 'password') return v ? '••••••' : '';
      return v;
    }
    if (role === 'slider' || role === 'spinbutton') return attr(el, 'aria-valuenow') || '';
    return '';
  }

  const significantTags = new Set(['button', 'input', 'select', 'textarea', 'option', 'h1', 'h2', 'h3',
    'h4', 'h5', 'h6', 'img', 'svg', 'table', 'ul', 'ol', 'li', 'p', 'nav', 'main', 'header', 'footer',
    'aside', 'form', 'section', 'article', 'dialog', 'details', 'summary', 'iframe']);

  function isSignificant(el) {
    const t = tag(el);
    if (t === 'a' && el.hasAttribute('href')) return true;
    if (significantTags.has(t)) return true;
    return el.hasAttribute('role') || el.hasAttribute('tabindex') || el.hasAttribute('contenteditable') ||
      el.hasAttribute('onclick');
  }

  function childrenOf(node) {
    const out = [];
    if (node.shadowRoot && node.shadowRoot.mode === 'open') {
      for (const c of node.shadowRoot.childNodes) out.push(c);
    }
    for (const c of node.childNodes) out.push(c);
    return out;
  }

  function isLeaf(el) {
    if (el.shadowRoot) return false;
    const stack = childrenOf(el);
    while (stack.length) {
      const n = stack.pop();
      if (n.nodeType !== 1) continue;
      if (isSignificant(n) || n.shadowRoot) return false;
      for (const c of n.childNodes) stack.push(c);
    }
    return true;
  }

  const checkableRoles = new Set(['checkbox', 'radio', 'switch', 'menuitemcheckbox', 'menuitemradio']);
  const selectableRoles = new Set(['option', 'tab', 'treeitem']);

  function isChecked(el) {
    if (typeof el.checked === 'boolean' && tag(el) === 'input') return el.checked;
    return attr(el, 'aria-checked') === 'true';
  }
  function isSelected(el) {
    if (typeof el.selected === 'boolean' && tag(el) === 'option') return el.selected;
    return attr(el, 'aria-selected') === 'true';
  }
  function isDisabled(el) {
    return el.disabled === true || attr(el, 'aria-disabled') === 'true';
  }

  function headingLevel(el) {
    const aria = attr(el, 'aria-level');
    if (aria != null && aria.trim() !== '') return aria.trim();
    const m = /^h([1-6])$/.exec(tag(el));
    return m ? m[1] : null;
  }

  function snapshot(maxChars) {
    const limit = Number(maxChars) > 0 ? Number(maxChars) : 40000;
    refs = new Map();
    let counter = 0;
    let chars = 0;
    let truncated = false;
    const lines = [];

    function add(depth, text) {
      if (truncated) return -1;
      const line = '  '.repeat(depth) + '- ' + text;
      if (chars + line.length + 1 > limit) {
        truncated = true;
        return -1;
      }
      chars += line.length + 1;
      lines.push(line);
      return lines.length - 1;
    }
    function nextRef(el) {
      counter += 1;
      const ref = 'e' + counter;
      refs.set(ref, el);
      return ref;
    }

    function walk(node, depth) {
      if (node.nodeType === 3) {
        const t = norm(node.nodeValue);
        if (t) add(depth, 'text: ' + cut(t, 500));
        return;
      }
      if (node.nodeType !== 1) return;
      const el = node;
      const role = roleOf(el);
      if (role == null || isHidden(el)) return;
      const interactive = isInteractive(el, role);

      if (role === 'generic' || role === 'presentation' || role === 'none') {
        if (interactive) {
          const text = cut(renderedText(el), 200);
          add(depth, 'generic' + (text ? ' ' + q(text) : '') + ' [ref=' + nextRef(el) + ']');
          return;
        }
        if (isLeaf(el)) {
          const text = cut(renderedText(el), 500);
          if (text) add(depth, 'text: ' + text);
          return;
        }
        for (const c of childrenOf(el)) walk(c, depth);
        return;
      }

      const name = nameOf(el, role);
      let line = role + (name ? ' ' + q(name) : '');
      if (role === 'heading') {
        const level = headingLevel(el);
        if (level != null) line += ' [level=' + level + ']';
      }
      if (interactive) line += ' [ref=' + nextRef(el) + ']';
      if (isDisabled(el)) line += ' [disabled]';
      if (checkableRoles.has(role) && isChecked(el)) line += ' [checked]';
      if (selectableRoles.has(role) && isSelected(el)) line += ' [selected]';
      if (attr(el, 'aria-expanded') === 'true' || (tag(el) === 'details' && el.open)) line += ' [expanded]';
      const current = attr(el, 'aria-current');
      if (current != null && current !== '' && current !== 'false') line += ' [current]';

      const value = valueOf(el, role);
      if (valueRoles.has(role) && value) {
        add(depth, line + ': ' + q(cut(value, 200)));
        return;
      }
      if (role === 'link') {
        const href = attr(el, 'href');
        if (href != null) {
          add(depth, line + ':');
          add(depth + 1, '/url: ' + cut(href, 300));
        } else {
          add(depth, line);
        }
        return;
      }
      if (contentNamedRoles.has(role) && name) {
        add(depth, line);
        return;
      }
      if (role === 'textbox' || role === 'searchbox' || role === 'img' || role === 'separator' || role === 'iframe') {
        add(depth, line);
        return;
      }
      if (isLeaf(el)) {
        const text = cut(renderedText(el), 500);
        add(depth, (text && text !== name) ? line + ': ' + text : line);
        return;
      }
      const at = add(depth, line + ':');
      if (at < 0) return;
      const before = lines.length;
      for (const c of childrenOf(el)) walk(c, depth + 1);
      if (lines.length === before) {
        chars -= 1;
        lines[at] = lines[at].slice(0, -1);
      }
    }

    // A document caught before its first element (a load just begun) has nothing to walk.
    const root = document.body || document.documentElement;
    if (root) walk(root, 0);
    if (truncated) lines.push('- text: [snapshot truncated at ' + limit + ' characters]');
    return { text: lines.join('\n'), truncated: truncated, refs: counter };
  }

  function target(el) {
    const role = roleOf(el);
    const name = role ? nameOf(el, role) : '';
    return (role || tag(el)) + (name ? ' ' + q(name) : '');
  }

  function lookup(ref) {
    const key = String(ref);
    const el = refs.get(key);
    if (el && el.isConnected) return { el: el };
    if (refs.size === 0) return { error: 'no snapshot has been taken of this page; take one first' };
    return { error: 'unknown or stale ref ' + key + '; take a new snapshot' };
  }

  const opts = { bubbles: true, cancelable: true, composed: true };

  function fire(el, type) {
    return el.dispatchEvent(new Event(type, { bubbles: true }));
  }
  function fireInput(el, inputType, data) {
    const init = { bubbles: true, cancelable: false, composed: true, inputType: inputType };
    if (data != null) init.data = data;
    let ev;
    try { ev = new InputEvent('input', init); } catch (e) { ev = new Event('input', { bubbles: true }); }
    return el.dispatchEvent(ev);
  }

  const nonTextTypes = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'image', 'file', 'range',
    'color', 'hidden']);
  function isTextField(el) {
    const t = tag(el);
    if (t === 'textarea') return true;
    return t === 'input' && !nonTextTypes.has(inputType(el));
  }

  function guard(fn) {
    return function () {
      try {
        return fn.apply(null, arguments);
      } catch (e) {
        return { error: 'the page helper failed: ' + String(e && e.message ? e.message : e) };
      }
    };
  }

  function click(ref) {
    const found = lookup(ref);
    if (found.error) return { error: found.error };
    const el = found.el;
    if (el.disabled === true) return { error: target(el) + ' is disabled' };
    if (tag(el) === 'option') {
      const select = el.closest ? el.closest('select') : null;
      if (select) {
        if (select.multiple) el.selected = !el.selected; else select.value = el.value;
        fire(select, 'input');
        fire(select, 'change');
        return { ok: true, target: target(el) };
      }
    }
    if (typeof el.scrollIntoView === 'function') el.scrollIntoView({ block: 'center', inline: 'center' });
    if (typeof el.focus === 'function') el.focus({ preventScroll: true });
    const pointer = Object.assign({}, opts, { pointerId: 1, pointerType: 'mouse', isPrimary: true, button: 0 });
    const mouse = Object.assign({}, opts, { button: 0 });
    el.dispatchEvent(new PointerEvent('pointerdown', Object.assign({}, pointer, { buttons: 1 })));
    el.dispatchEvent(new MouseEvent('mousedown', Object.assign({}, mouse, { buttons: 1 })));
    el.dispatchEvent(new PointerEvent('pointerup', pointer));
    el.dispatchEvent(new MouseEvent('mouseup', mouse));
    if (typeof el.click === 'function') el.click(); else el.dispatchEvent(new MouseEvent('click', mouse));
    return { ok: true, target: target(el) };
  }

  function selectOption(el, value) {
    if (tag(el) !== 'select') return { error: target(el) + ' is not a select' };
    const wanted = String(value);
    const options = Array.from(el.options);
    let option = options.find(o => o.value === wanted);
    if (!option) option = options.find(o => norm(o.text) === norm(wanted));
    if (!option) {
      const names = options.map(o => q(norm(o.text) || o.value)).join(', ');
      return { error: 'no option ' + q(wanted) + '; options are ' + names };
    }
    if (el.multiple) option.selected = true; else el.value = option.value;
    fire(el, 'input');
    fire(el, 'change');
    return { ok: true, target: target(el), selected: norm(option.text) };
  }

  function select(ref, value) {
    const found = lookup(ref);
    if (found.error) return { error: found.error };
    return selectOption(found.el, value);
  }

  function fill(ref, text) {
    const found = lookup(ref);
    if (found.error) return { error: found.error };
    const el = found.el;
    const value = String(text == null ? '' : text);
    if (tag(el) === 'select') return selectOption(el, value);
    if (isTextField(el)) {
      if (el.disabled === true || el.readOnly === true) return { error: target(el) + ' is not editable' };
      el.focus({ preventScroll: true });
      el.value = value;
      fireInput(el, 'insertText', value);
      fire(el, 'change');
      return { ok: true, target: target(el) };
    }
    if (el.isContentEditable) {
      el.focus();
      const selection = window.getSelection();
      const range = document.createRange();
      range.selectNodeContents(el);
      selection.removeAllRanges();
      selection.addRange(range);
      let done = false;
      try { done = document.execCommand('insertText', false, value); } catch (e) { done = false; }
      if (!done) {
        el.textContent = value;
        fireInput(el, 'insertText', value);
      }
      return { ok: true, target: target(el) };
    }
    return { error: target(el) + ' is not a text field; use click for it' };
  }

  const keys = [
    ['Enter', 'Enter', 'Enter', 13], ['Tab', 'Tab', 'Tab', 9], ['Escape', 'Escape', 'Escape', 27],
    ['Backspace', 'Backspace', 'Backspace', 8], ['Delete', 'Delete', 'Delete', 46], ['Space', ' ', 'Space', 32],
    ['ArrowUp', 'ArrowUp', 'ArrowUp', 38], ['ArrowDown', 'ArrowDown', 'ArrowDown', 40],
    ['ArrowLeft', 'ArrowLeft', 'ArrowLeft', 37], ['ArrowRight', 'ArrowRight', 'ArrowRight', 39],
    ['Home', 'Home', 'Home', 36], ['End', 'End', 'End', 35], ['PageUp', 'PageUp', 'PageUp', 33],
    ['PageDown', 'PageDown', 'PageDown', 34]
  ];

  function keyEvent(type, key) {
    const ev = new KeyboardEvent(type, Object.assign({}, opts, { key: key.key, code: key.code }));
    // The legacy key-code fields are read-only and not taken from the event's init.
    Object.defineProperty(ev, 'keyCode', { value: key.keyCode });
    Object.defineProperty(ev, 'which', { value: key.keyCode });
    return ev;
  }

  // Sends the form as Enter does. A submission nobody cancelled that loads into this page
  // makes it leave at once (the engine starts the load a task later).
  function submitForm(form) {
    let sent = null;
    const note = function (e) { sent = e; };
    form.addEventListener('submit', note, true);
    try {
      form.requestSubmit();
    } finally {
      form.removeEventListener('submit', note, true);
    }
    const into = String(attr(form, 'target') || '').toLowerCase();
    if (sent && !sent.defaultPrevented && (into === '' || into === '_self') &&
        String(attr(form, 'method') || '').toLowerCase() !== 'dialog') {
      leaving = true;
    }
  }

  function press(name) {
    const keyName = String(name);
    let key = null;
    for (const k of keys) {
      if (k[0] === keyName) key = { name: k[0], key: k[1], code: k[2], keyCode: k[3] };
    }
    if (!key && Array.from(keyName).length === 1) {
      const upper = keyName.toUpperCase();
      key = { name: keyName, key: keyName, code: 'Key' + upper, keyCode: upper.codePointAt(0) };
    }
    if (!key) {
      return { error: 'unknown key ' + q(keyName) + '; use a single character or one of ' +
        keys.map(k => k[0]).join(', ') };
    }
    const el = document.activeElement || document.body;
    if (el.dispatchEvent(keyEvent('keydown', key))) {
      const isChar = Array.from(key.key).length === 1;
      if (isChar) {
        el.dispatchEvent(keyEvent('keypress', key));
        if (isTextField(el)) {
          el.value = String(el.value) + key.key;
          fireInput(el, 'insertText', key.key);
        } else if (el.isContentEditable) {
          try { document.execCommand('insertText', false, key.key); } catch (e) { /* left as it is */ }
        } else if (key.name === 'Space' && typeof el.click === 'function') {
          el.click();
        }
      } else if (key.name === 'Backspace' && isTextField(el)) {
        el.value = Array.from(String(el.value)).slice(0, -1).join('');
        fireInput(el, 'deleteContentBackward', null);
      } else if (key.name === 'Enter') {
        if (tag(el) === 'textarea') {
          el.value = String(el.value) + '\n';
          fireInput(el, 'insertLineBreak', null);
        } else if (tag(el) === 'input' && el.form) {
          fire(el, 'change');
          if (typeof el.form.requestSubmit === 'function') submitForm(el.form); else el.form.submit();
        } else if (el !== document.body && typeof el.click === 'function') {
          el.click();
        }
      }
    }
    el.dispatchEvent(keyEvent('keyup', key));
    return { ok: true, target: target(el) };
  }

  function quiet() {
    installObserver();
    return { readyState: document.readyState, sinceMutation: Date.now() - lastMutation, leaving: leaving };
  }

  // An action starts afresh: a navigation that an earlier one began and the page cancelled
  // leaves nothing to wait for.
  function acting(fn) {
    return function () {
      leaving = false;
      return fn.apply(null, arguments);
    };
  }

  return {
    quiet: guard(quiet),
    snapshot: guard(snapshot),
    click: guard(acting(click)),
    fill: guard(acting(fill)),
    select: guard(acting(select)),
    press: guard(acting(press))
  };
})();
