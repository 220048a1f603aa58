import { invoke } from './invoke-7Rk2pQxe.js';

invoke('get_launcher_version')
  .then((version) => { document.getElementById('status').textContent = 'Halvmoor Launcher ' + version; })
  .catch(() => {});
