// The page's side of the desktop bridge: gives the page its CommandBridge object. A plain script,
// not a module: the desktop host injects it at document start, before the page's own modules,
// and only there (in a plain browser the page runs without it). The file is one function of the
// host's settings, which the host calls with them:
//   handler        the name of the script message handler
//   windowLabel    the label of the window and of its web view
//   requestUrl     the address on the private scheme that takes documents as request bodies
//   messageHeader, outcomeHeader, failureCodeHeader, documentParts: the names the host reads and writes
//   documentReads  the commands whose result is a document, read as a response body
//
// CommandBridge.invoke(command, args) resolves with the command's value (a text or null) and
// fails with the error text. CommandBridge.request(command, args) does the same but fails with a
// frozen failure { code, message } whose text is the message: the page decides on the code.
(function installCommandBridge(settings) {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[settings.handler];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const fetchFromHost = window.fetch.bind(window);  // the page's own later changes do not reach the bridge
  const documentReads = new Set(settings.documentReads);

  const failure = (code, message) => Object.freeze({ code, message, toString: () => message });
  // What the web view itself may reject with (an Error, a text) becomes a failure too.
  const failureOf = (error) => {
    if (error && typeof error === 'object' && typeof error.code === 'string' && typeof error.message === 'string') {
      return Object.isFrozen(error) ? error : failure(error.code, error.message);
    }
    const text = typeof error === 'string' ? error : error && error.message !== undefined ? String(error.message) : String(error);
    return failure('failed', text);
  };
  const isArgumentObject = (args) => args !== null && typeof args === 'object' && !Array.isArray(args);

  // A script message's reply: the value, or the host's failure as an object of code and text.
  const answerOfMessage = (reply) => {
    if (reply === null || typeof reply === 'string') return reply;
    if (reply && typeof reply === 'object') throw failure(String(reply.code), String(reply.message));
    throw failure('invalid_message', 'invalid bridge reply');
  };

  // A document goes as a request body. A text with a lone surrogate has no UTF-8 form (the body
  // would silently carry U+FFFD instead): it goes as a message, which the host refuses.
  const carriesDocument = (args) => isArgumentObject(args) && typeof args.contents === 'string' && args.contents.isWellFormed();
  // A header value must be plain ASCII: every other character is written as a JSON escape.
  const asciiJson = (value) =>
    JSON.stringify(value).replace(/[\u007f-\uffff]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
  const answerOfResponse = async (response) => {
    const outcome = response.headers.get(settings.outcomeHeader);
    const text = await response.text();
    if (outcome === 'text') return text;
    if (outcome === 'null') return null;
    if (outcome === 'error') throw failure(response.headers.get(settings.failureCodeHeader) || 'failed', text);
    throw failure('invalid_message', 'invalid bridge reply');
  };
  const postDocument = async (command, args) => {
    const { contents, ...rest } = args;
    const response = await fetchFromHost(settings.requestUrl, {
      method: 'POST',
      headers: { [settings.messageHeader]: asciiJson({ cmd: command, args: rest }), 'Content-Type': 'text/plain;charset=UTF-8' },
      body: contents,
    });
    return answerOfResponse(response);
  };
  // Documents written together (a checkpoint, a restore) go as one body as well: their UTF-8
  // bytes one after another, with their names and lengths in the message. Only when every text has
  // a UTF-8 form: else as a message, which the host refuses, as above.
  const carriesDocuments = (command, args) =>
    command === 'write_data_files' && isArgumentObject(args) && isArgumentObject(args.documents) &&
    Object.values(args.documents).every((text) => text === null || (typeof text === 'string' && text.isWellFormed()));
  const postDocuments = async (command, args) => {
    const { documents, ...rest } = args;
    const encoder = new TextEncoder();
    const parts = [];
    const encoded = [];
    for (const [name, text] of Object.entries(documents)) {
      const bytes = text === null ? null : encoder.encode(text);
      parts.push([name, bytes === null ? null : bytes.length]);
      if (bytes !== null) encoded.push(bytes);
    }
    // One buffer: the web view passes a plain byte array on to the app, which it does not do for a Blob.
    const body = new Uint8Array(encoded.reduce((total, bytes) => total + bytes.length, 0));
    encoded.reduce((at, bytes) => (body.set(bytes, at), at + bytes.length), 0);
    const response = await fetchFromHost(settings.requestUrl, {
      method: 'POST',
      headers: {
        [settings.messageHeader]: asciiJson({ cmd: command, args: rest, [settings.documentParts]: parts }),
        'Content-Type': 'application/octet-stream',
      },
      body,
    });
    return answerOfResponse(response);
  };
  // A document read comes back as a response body, which the web view decodes from UTF-8 in one
  // pass; a script message's reply would be converted and copied several times between the
  // processes, which for a document of years of study costs a visible part of the start. Another
  // device's journal, read in pieces of megabytes, is such a read too.
  const readsDocument = (command, args) => documentReads.has(command) && isArgumentObject(args) && !('contents' in args);
  const getDocument = async (command, args) => {
    const response = await fetchFromHost(settings.requestUrl, {
      method: 'GET',
      cache: 'no-store',
      headers: { [settings.messageHeader]: asciiJson({ cmd: command, args }) },
    });
    return answerOfResponse(response);
  };

  const request = (command, args) => {
    const name = String(command);
    let pending;
    try {
      pending = readsDocument(name, args)
        ? getDocument(name, args)
        : carriesDocument(args)
        ? postDocument(name, args)
        : carriesDocuments(name, args)
        ? postDocuments(name, args)
        : Promise.resolve(post({ cmd: name, args: args === undefined ? null : args })).then(answerOfMessage);
    } catch (error) {
      return Promise.reject(failureOf(error));
    }
    return pending.catch((error) => Promise.reject(failureOf(error)));
  };
  const bridge = {
    request,
    invoke: (command, args) => request(command, args).catch((reason) => Promise.reject(reason.message)),
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label: settings.windowLabel }),
      currentWebview: Object.freeze({ label: settings.windowLabel }),
    }),
  };
  Object.defineProperty(window, 'CommandBridge', { value: Object.freeze(bridge), enumerable: true });
})
