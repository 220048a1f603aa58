// Injected by the test build into the main page, after probe_part.js: rounds of
// many calls at once whose answers carry varied texts (short, long, non-ASCII,
// JSON-like, empty), then a quiet spell past the engine's release of its idle
// script context, then one more round. Prints "HMLTEST storm-round-<n> <wrong>",
// the number of answers in the round that were not the right one.
(() => {
  if (!hmlProbe.onMainPage) return;
  const { shell, report, settle, shown } = hmlProbe;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // What storm.sh writes into the texts folder.
  const texts = {
    short: 'ok\n',
    long: 'x'.repeat(20000),
    unicode: 'Orvanth ключ 日本語 é '.repeat(200),
    props: '{"id":1,"ok":true,"value":"path","exists":false,"name":"version","error":null}\n',
    empty: '',
  };
  const names = Object.keys(texts);
  const rounds = 12;
  const burst = 120;
  (async () => {
    await shown();
    const game = await shell.invoke('get_default_game_path', {});
    const folder = game.slice(0, game.lastIndexOf('/')) + '/texts';
    const version = await shell.App.getVersion();
    const round = async (n) => {
      const calls = [];
      for (let i = 0; i < burst; i++) {
        const name = names[i % names.length];
        let call;
        if (i % 3 === 0) {
          call = settle(shell.invoke('read_text_file', { path: `${folder}/${name}.txt` })).then((a) => a.ok && a.value === texts[name]);
        } else if (i % 3 === 1) {
          const path = `${folder}/none-${n}-${i}-${'ключ'.repeat(i % 4)}`;
          call = settle(shell.invoke('check_file_exists', { path })).then((a) => a.ok && a.value === false);
        } else {
          call = settle(shell.App.getVersion()).then((a) => a.ok && a.value === version);
        }
        calls.push(call);
      }
      const right = (await Promise.all(calls)).filter(Boolean).length;
      report('storm-round-' + n, burst - right);
    };
    for (let n = 0; n < rounds; n++) await round(n);
    // The engine releases its script context after ten seconds without messages.
    await sleep(15000);
    await round(rounds);
    report('storm-done', rounds + 1);
  })();
})();
