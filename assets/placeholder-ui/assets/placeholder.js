// Stand-in for the interface: shows whether the shell's script object is there and counts the
// runs in local storage, which persists across restarts.
const root = document.getElementById('root');
const runs = Number(localStorage.getItem('korvane.placeholder.runs') || '0');
localStorage.setItem('korvane.placeholder.runs', String(runs + 1));
const shell = window.__KORVANE_SHELL__;
root.innerHTML = `<h1>Korvane - コルバネ</h1>
<p id="status">${shell ? 'shell ready' : 'no shell'}</p>
<p id="runs">${runs}</p>`;
window.__placeholderReady = true;
// The first command of the run; the start-up benchmark reads this line (KORVANE_CONSOLE=1).
if (shell) {
  shell.invoke('plugin:app|version').then(() => console.log(`[korvane] first invoke answered at ${Date.now()}`));
}
