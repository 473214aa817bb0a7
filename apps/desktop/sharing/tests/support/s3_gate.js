#!/usr/bin/env node
// A local S3 store for tests: s3rver on loopback behind a gate that checks every request's AWS Signature
// Version 4 (recomputed with the aws4 package from the request as received and the one known secret) and the
// payload hash of its body, since s3rver itself accepts any secret.
//
//   node s3_gate.js DIR ACCESS_KEY SECRET BUCKET
//
// Prints "PORT <gate port> <store port>" once both listen. A request whose Authorization differs from the
// recomputed one is answered 403 SignatureDoesNotMatch and never reaches the store; a body whose SHA-256
// differs from x-amz-content-sha256 is answered 400 XAmzContentSHA256Mismatch. Each request is logged to
// standard output as one JSON line: method, path, the checks and the store's status.

const http = require('http');
const crypto = require('crypto');
const aws4 = require('aws4');
const S3rver = require('s3rver');

const [dir, accessKeyId, secretAccessKey, bucket] = process.argv.slice(2);

function log(entry) { process.stdout.write(JSON.stringify(entry) + '\n'); }

function expectedAuthorization(req) {
  const auth = req.headers['authorization'] || '';
  const scope = /Credential=[^/]+\/(\d{8})\/([^/]+)\/s3\/aws4_request/.exec(auth);
  if (!scope) return null;
  const signer = new aws4.RequestSigner({
    method: req.method,
    host: req.headers['host'],
    path: req.url,
    service: 's3',
    region: scope[2],
    doNotModifyHeaders: true,
    headers: {
      'host': req.headers['host'],
      'x-amz-content-sha256': req.headers['x-amz-content-sha256'] || '',
      'x-amz-date': req.headers['x-amz-date'] || '',
    },
  }, {accessKeyId, secretAccessKey});
  // With doNotModifyHeaders aws4 would sign with the gate's own clock, which differs from the client's
  // x-amz-date whenever a second turns between the two; the signature covers the date the client sent.
  signer.datetime = req.headers['x-amz-date'] || '';
  return signer.sign().headers['Authorization'];
}

async function main() {
  const store = new S3rver({port: 0, address: '127.0.0.1', silent: true, directory: dir,
                            configureBuckets: [{name: bucket}]});
  const storeAddress = await store.run();
  const gate = http.createServer((req, res) => {
    const wanted = expectedAuthorization(req);
    const signatureOk = wanted !== null && wanted === req.headers['authorization'];
    if (!signatureOk) {
      log({method: req.method, path: req.url, signature: false});
      req.resume();
      req.on('end', () => {
        res.writeHead(403, {'Content-Type': 'application/xml'});
        res.end('<Error><Code>SignatureDoesNotMatch</Code></Error>');
      });
      return;
    }
    const hash = crypto.createHash('sha256');
    let bodyDone = false;
    let answer = null;
    const finish = () => {
      if (!bodyDone || answer === null) return;
      const digest = hash.digest('hex');
      const hashOk = digest === req.headers['x-amz-content-sha256'] ||
                     req.method === 'GET' || req.method === 'HEAD';
      log({method: req.method, path: req.url, signature: true, hash: hashOk, status: answer.statusCode,
           headers: req.headers});
      if (!hashOk) {
        answer.resume();
        res.writeHead(400, {'Content-Type': 'application/xml'});
        res.end('<Error><Code>XAmzContentSHA256Mismatch</Code></Error>');
        return;
      }
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    };
    const upstream = http.request({host: '127.0.0.1', port: storeAddress.port, method: req.method,
                                   path: req.url, headers: req.headers}, (r) => { answer = r; finish(); });
    upstream.on('error', (e) => { res.writeHead(502); res.end(String(e)); });
    req.on('data', (chunk) => hash.update(chunk));
    req.on('end', () => { bodyDone = true; finish(); });
    req.pipe(upstream);
  });
  gate.listen(0, '127.0.0.1', () => {
    process.stdout.write(`PORT ${gate.address().port} ${storeAddress.port}\n`);
  });
}

main().catch((e) => { process.stderr.write(String(e.stack || e) + '\n'); process.exit(1); });
