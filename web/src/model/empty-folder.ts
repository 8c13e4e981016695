// The line under "This folder is empty." when the folder's subfolders were left out.

/** E.g. "It has 3 subfolders, which were not included." */
export function subfolderWords(count: number): string {
  return count === 1
    ? 'It has 1 subfolder, which was not included.'
    : 'It has ' + count.toLocaleString('en-US') + ' subfolders, which were not included.';
}
