// What became of the downloads this page asked for, by mod id, until their
// "download-complete" has been heard. The backend adds a library row only when a download
// succeeds, answers the call, and then sends "download-complete" for the mod, whatever the
// outcome; so the event alone does not say whether the library changed.
const calls = new Map();

// Notes a `download_mod` call that has been sent; `reply` is its promise.
export function noteDownload(modId, reply) {
  const added = reply.then(
    () => true,
    () => false,
  );
  const key = Number(modId);
  const queue = calls.get(key);
  if (queue) queue.push(added);
  else calls.set(key, [added]);
}

// Resolves whether the download that "download-complete" for `modId` ends added a row. The
// calls of one mod are taken in the order they were sent. A download this page did not ask
// for may have added one: it resolves true, so that the library is listed again.
export function downloadAddedRow(modId) {
  const key = Number(modId);
  const queue = calls.get(key);
  if (!queue) return Promise.resolve(true);
  const added = queue.shift();
  if (queue.length === 0) calls.delete(key);
  return added;
}
