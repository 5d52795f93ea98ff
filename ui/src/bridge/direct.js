// The direct invocations take the bridge through a module import each time, so they leave
// after the synchronous part of the step that asks for them.
export async function invokeDirect(cmd, args) {
  const { invoke } = await import('./index.js');
  return invoke(cmd, args);
}
